/* Public interface of libQELsdk, the crypto layer: SDK contexts, memory,
 * random bytes, time, result-code texts, host name and address text, hashes,
 * HMAC, AES in CFB-128 mode, and the record shared by every SDK event.
 * Plain C with a fixed layout; usable from C++. Every call returns a result
 * code and never lets an exception escape. The layer writes nothing to the
 * process's standard streams (librnp beneath it may: see docs/limits.md).
 *
 * Threads. A context, and a key database, may be used by several threads at
 * once; a database has a lock of its own, so jobs on one database run one
 * after the other. Memory blocks may be freed on any thread. Key sets, key
 * iterators, option lists, jobs and hash, HMAC and CFB contexts are used by
 * one thread at a time.
 *
 * Handlers. SDK event handlers are called synchronously on the thread that
 * runs the job. A handler may call back into the layer (QELAddJobOptions for
 * its job, key properties and lookups, also on the job's own database, whose
 * lock is recursive, memory calls) but must not free the job's context or
 * database. The layer has no logging handler. */
#ifndef QEL_SDK_H
#define QEL_SDK_H

#include <time.h>

#include "QELtypes.h"
#include "QELerrors.h"

QEL_BEGIN_DECLS

/* ---- Opaque handles ---------------------------------------------------- */

typedef struct QELContext QELContext;
typedef struct QELMemoryMgr QELMemoryMgr;
typedef struct QELKeyDB QELKeyDB;
typedef struct QELKeySet QELKeySet;
typedef struct QELKeyIter QELKeyIter;
typedef struct QELKeyDBObj QELKeyDBObj;
typedef struct QELOptionList QELOptionList;
typedef struct QELJob QELJob; /* one running encode, decode or import */
typedef struct QELHashContext QELHashContext;
typedef struct QELHMACContext QELHMACContext;
typedef struct QELSymmetricCipherContext QELSymmetricCipherContext;
typedef struct QELCFBContext QELCFBContext;

/* SDK time: unsigned Unix seconds (UTC). Convert with the calls below. */
typedef u32 QELTime;

/* ---- Contexts ------------------------------------------------------------ */

/* The API version in use; any version whose top byte is 0x01 is accepted. */
#define kQELAPIVersion 0x01000000u

/* A new, independent context. On failure *out is left untouched. */
QEL_EXPORT QELError QELNewContext(u32 apiVersion, QELContext** out);
/* Releases the caller's reference. Objects made from the context keep it
 * alive; blocks allocated through its manager stay valid. */
QEL_EXPORT QELError QELFreeContext(QELContext* context);
/* The context's memory manager, owned by the context. */
QEL_EXPORT QELMemoryMgr* QELPeekContextMemoryMgr(QELContext* context);
/* The process-wide default memory manager. */
QEL_EXPORT QELMemoryMgr* QELGetDefaultMemoryMgr(void);

/* ---- Memory ---------------------------------------------------------------
 * Every manager allocates from one process allocator: any block may be freed
 * with QELFreeData on any thread, whichever manager made it, also after its
 * context is gone. Every block is zero-filled and wiped when freed. */

/* A zero-filled block; NULL on failure. */
QEL_EXPORT void* QELNewData(QELMemoryMgr* manager, size_t size);
/* A zero-filled block that is kept out of swap and core dumps and wiped on
 * free. flags must be 0. NULL on failure. */
QEL_EXPORT void* QELNewSecureData(QELMemoryMgr* manager, size_t size, u32 flags);
/* Grows or shrinks *block, keeping its kind and manager; new bytes are zero
 * and the old block is wiped. A NULL *block gets a new ordinary block of the
 * default manager. On failure *block is unchanged. */
QEL_EXPORT QELError QELReallocData(void** block, size_t newSize);
/* Frees a block of the layer. NULL gives 0; a pointer that is not a live
 * block of the layer gives kQELError_BadParameters and is not touched. */
QEL_EXPORT QELError QELFreeData(void* block);
/* 1 for a block made by QELNewSecureData (or grown from one), else 0. */
QEL_EXPORT u8 QELIsSecureData(const void* block);

/* ---- Random bytes, time, texts ---------------------------------------- */

/* Cryptographically strong bytes. On failure the buffer is zeroed and
 * kQELError_RandomFailure is returned. */
QEL_EXPORT QELError QELContextGetRandomBytes(QELContext* context, void* buffer, u32 count);

/* Current SDK time; never 0. */
QEL_EXPORT QELTime QELGetTime(void);
QEL_EXPORT time_t QELGetStdTimeFromQELTime(QELTime time);
/* Clamps to the range of QELTime, with 1 as the smallest value. */
QEL_EXPORT QELTime QELGetQELTimeFromStdTime(time_t time);

/* NUL-terminated text of a result code (at most 127 bytes); an empty text and
 * 0 for a code without one. A text that does not fit is cut to size-1 bytes
 * and kQELError_BufferTooSmall is returned. */
QEL_EXPORT QELError QELGetErrorString(QELError code, u32 size, char* buffer);

/* ---- Host name and addresses ------------------------------------------- */

/* The machine's own name (no DNS lookup). Only letters, digits, '-' and '.'
 * are accepted. The result is also kept as this thread's last sockets error. */
QEL_EXPORT QELError QELGetHostName(char* buffer, u32 size);
QEL_EXPORT QELError QELGetLastSocketsError(void);
/* "a.b.c.d" for an address in host order (the first number is the most
 * significant byte). 16 bytes always suffice. */
QEL_EXPORT QELError QELFormatIPv4Address(u32 address, char* buffer, u32 size);

/* ---- Algorithm numbers (RFC 4880 ids) ---------------------------------- */

enum {
    kQELHashAlgorithm_SHA1 = 2,
    kQELHashAlgorithm_SHA256 = 8,
    kQELHashAlgorithm_SHA384 = 9,
    kQELHashAlgorithm_SHA512 = 10,
    kQELHashAlgorithm_SHA224 = 11
};

enum {
    kQELCipherAlgorithm_TripleDES = 2, /* reported only */
    kQELCipherAlgorithm_AES128 = 7,
    kQELCipherAlgorithm_AES192 = 8,
    kQELCipherAlgorithm_AES256 = 9,
    kQELCipherAlgorithm_WeakSMIME = 100 /* RC2 or single DES; reported only */
};

/* ---- Hashes -----------------------------------------------------------
 * Hash, HMAC and CFB contexts are used by one thread at a time. */

QEL_EXPORT QELError QELNewHashContext(QELContext* context, u32 algorithm, QELHashContext** out);
QEL_EXPORT QELError QELContinueHash(QELHashContext* hash, const void* data, size_t length);
QEL_EXPORT QELError QELGetHashSize(QELHashContext* hash, u32* size);
/* Writes exactly the digest size, then resets the context for reuse. */
QEL_EXPORT QELError QELFinalizeHash(QELHashContext* hash, void* out);
QEL_EXPORT QELError QELFreeHashContext(QELHashContext* hash);

/* ---- HMAC -------------------------------------------------------------- */

/* The key is copied into secure memory. */
QEL_EXPORT QELError QELNewHMACContext(QELContext* context, u32 hashAlgorithm, const void* key,
                                      size_t keyLength, QELHMACContext** out);
QEL_EXPORT QELError QELContinueHMAC(QELHMACContext* hmac, const void* data, size_t length);
QEL_EXPORT QELError QELGetHMACSize(QELHMACContext* hmac, u32* size);
/* Writes the full MAC. Afterwards only QELResetHMAC or the free are allowed. */
QEL_EXPORT QELError QELFinalizeHMAC(QELHMACContext* hmac, void* out);
/* Restarts with the same key. */
QEL_EXPORT QELError QELResetHMAC(QELHMACContext* hmac);
QEL_EXPORT QELError QELFreeHMACContext(QELHMACContext* hmac);

/* ---- Symmetric ciphers in CFB mode --------------------------------------
 * Full-block CFB-128 (as "openssl enc -aes-256-cfb"), not CFB-8 and not the
 * resynchronising CFB of OpenPGP. */

/* A block cipher: kQELCipherAlgorithm_AES128, _AES192 or _AES256. */
QEL_EXPORT QELError QELNewSymmetricCipherContext(QELContext* context, u32 algorithm,
                                                 QELSymmetricCipherContext** out);
/* CFB over the cipher; interleave must be 1. On success the CFB context owns
 * the cipher context; on failure the caller still does. */
QEL_EXPORT QELError QELNewCFBContext(QELSymmetricCipherContext* cipher, u32 interleave,
                                     QELCFBContext** out);
/* Key of the algorithm's size and a 16-byte IV; may be called again to restart. */
QEL_EXPORT QELError QELInitCFB(QELCFBContext* cfb, const void* key, const void* iv);
/* Streaming: several calls equal one call over the concatenation. in may equal
 * out. Changing direction needs QELInitCFB first. */
QEL_EXPORT QELError QELCFBEncrypt(QELCFBContext* cfb, const void* in, size_t length, void* out);
QEL_EXPORT QELError QELCFBDecrypt(QELCFBContext* cfb, const void* in, size_t length, void* out);
/* Frees the CFB context and the cipher context it owns. */
QEL_EXPORT QELError QELFreeCFBContext(QELCFBContext* cfb);
/* For a cipher context never handed to a CFB context. */
QEL_EXPORT QELError QELFreeSymmetricCipherContext(QELSymmetricCipherContext* cipher);

/* 0 when the two secrets are equal; the time does not depend on where they
 * differ. Use it for MACs, tags and cookies. */
QEL_EXPORT i32 QELCompareSecret(const void* a, const void* b, size_t length);

/* ---- Keys and OpenPGP: records ------------------------------------------- */

/* A key ID, 36 bytes; unused bytes are zero so IDs of one kind compare
 * byte-equal. Bytes 0-3: kind, flags, length, reserved.
 *   kind 1 OpenPGP: bytes 4-11 the 64-bit key ID as on the wire (all zero for
 *     a hidden recipient); bytes 12-31 the v4 fingerprint when flag bit 0 is set.
 *   kind 2 X.509 issuer and serial; kind 3 X.509 subject key identifier. */
typedef struct QELKeyID {
    u8 kind;
    u8 flags;
    u8 length;
    u8 reserved;
    u8 data[32];
} QELKeyID;

enum {
    kQELKeyIDKind_None = 0,
    kQELKeyIDKind_OpenPGP = 1,
    kQELKeyIDKind_X509IssuerSerial = 2,
    kQELKeyIDKind_X509SubjectKeyID = 3,
    kQELKeyIDFlag_Fingerprint = 1
};

/* Event types. */
enum {
    kQELEvent_Initial = 1,
    kQELEvent_Final = 2,
    kQELEvent_Error = 3,
    kQELEvent_Passphrase = 6,
    kQELEvent_InsertKey = 7,
    kQELEvent_Analyze = 8,
    kQELEvent_Recipients = 9,
    kQELEvent_Output = 11,
    kQELEvent_Signature = 12,
    kQELEvent_BeginLex = 13,
    kQELEvent_EndLex = 14,
    kQELEvent_Recursion = 15, /* reserved, never raised */
    kQELEvent_DetachedSignature = 16,
    kQELEvent_Decryption = 23,
    kQELEvent_ArmorHeader = 26
};

/* Section types of the analyze event. */
enum {
    kQELSection_Plain = 0,
    kQELSection_Signed = 1,
    kQELSection_DetachedSignature = 2,
    kQELSection_Encrypted = 3,
    kQELSection_KeyBlock = 4
};

typedef struct QELEventErrorData {
    QELError error;
    u32 sectionNumber;
} QELEventErrorData;

typedef struct QELEventPassphraseData {
    QELKeyDBObj* key; /* none for a symmetric passphrase */
    u8 conventional;
    u32 attempt; /* 1-3 */
} QELEventPassphraseData;

typedef struct QELEventInsertKeyData {
    const u8* data;
    u32 length;
    u32 format; /* 1 OpenPGP */
} QELEventInsertKeyData;

typedef struct QELEventAnalyzeData {
    u32 sectionType;
} QELEventAnalyzeData;

typedef struct QELEventRecipientsData {
    QELKeySet* recipientSet; /* keys of the decode's database that match; lent; may be none */
    u32 keyCount;            /* public-key session packets */
    u32 conventionalPassphraseCount;
    u32 keyIDCount;
    const QELKeyID* keyIDs; /* every recipient, in packet order */
} QELEventRecipientsData;

typedef struct QELEventOutputData {
    const char* suggestedFileName; /* sanitised literal name, or none */
    u8 forYourEyesOnly;
    u32 typeCode; /* 'b', 't', 'u'; 0 for plain and clear-signed text */
} QELEventOutputData;

typedef struct QELEventSignatureData {
    QELKeyID signingKeyID;
    QELKeyDBObj* signingKey; /* none when not in the database */
    u8 checked;
    u8 verified;
    u8 keyRevoked;
    u8 keyDisabled;
    u8 keyExpired;
    u8 keyMeetsValidityThreshold;
    u32 keyValidity;
    QELTime creationTime;
    u32 expirationPeriod; /* seconds, 0 none */
    u32 hashAlgorithm;
    const char* charset; /* the block's "Charset" armor header, or none */
} QELEventSignatureData;

typedef struct QELEventBeginLexData {
    u32 sectionNumber;
    u64 sectionOffset;
} QELEventBeginLexData;

typedef struct QELEventEndLexData {
    u32 sectionNumber;
} QELEventEndLexData;

typedef struct QELEventDecryptionData {
    u32 cipherAlgorithm;
    u32 keyIDCount; /* the one that decrypted first, then the others */
    const QELKeyID* keyIDs;
    const char* charset;
} QELEventDecryptionData;

typedef struct QELEventArmorHeaderData {
    const char* name;
    const char* value;
} QELEventArmorHeaderData;

#ifdef __cplusplus
static_assert(sizeof(QELKeyID) == 36, "QELKeyID layout");
static_assert(offsetof(QELKeyID, data) == 4, "QELKeyID layout");
static_assert(sizeof(void*) != 8 || sizeof(QELEventSignatureData) == 80, "signature data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, signingKey) == 40, "signature data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, keyValidity) == 56, "signature data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, charset) == 72, "signature data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventRecipientsData, keyIDs) == 24, "recipients data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventBeginLexData, sectionOffset) == 8, "begin-lex data layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEventDecryptionData, keyIDs) == 8, "decryption data layout");
#else
_Static_assert(sizeof(QELKeyID) == 36, "QELKeyID layout");
_Static_assert(offsetof(QELKeyID, data) == 4, "QELKeyID layout");
_Static_assert(sizeof(void*) != 8 || sizeof(QELEventSignatureData) == 80, "signature data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, signingKey) == 40, "signature data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, keyValidity) == 56, "signature data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventSignatureData, charset) == 72, "signature data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventRecipientsData, keyIDs) == 24, "recipients data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventBeginLexData, sectionOffset) == 8, "begin-lex data layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEventDecryptionData, keyIDs) == 8, "decryption data layout");
#endif

/* ---- SDK events -------------------------------------------------------------
 * Raised synchronously on the thread that runs the job. The record and all it
 * points to are lent for the handler call. An answer of 0 goes on; other
 * answers are defined per event type, and any other non-zero answer ends the
 * job with that code. Host event 57 carries this record unchanged. */

typedef struct QELEvent {
    u32 type;            /* event type */
    u32 reserved;        /* 0 */
    QELJob* job;         /* the running job, valid only during the handler call */
    QELContext* context; /* the job's SDK context */
    union {
        u64 reserved[16]; /* room for the per-type data */
        QELEventErrorData errorData;
        QELEventPassphraseData passphraseData;
        QELEventInsertKeyData insertKeyData;
        QELEventAnalyzeData analyzeData;
        QELEventRecipientsData recipientsData;
        QELEventOutputData outputData;
        QELEventSignatureData signatureData;
        QELEventBeginLexData beginLexData;
        QELEventEndLexData endLexData;
        QELEventDecryptionData decryptionData;
        QELEventArmorHeaderData armorHeaderData;
    } data;
} QELEvent;

typedef QELError (*QELEventHandlerProcPtr)(QELContext* context, QELEvent* event, void* userValue);

#ifdef __cplusplus
static_assert(sizeof(void*) != 8 || sizeof(QELEvent) == 152, "QELEvent layout");
static_assert(offsetof(QELEvent, type) == 0, "QELEvent layout");
static_assert(offsetof(QELEvent, reserved) == 4, "QELEvent layout");
static_assert(offsetof(QELEvent, job) == 8, "QELEvent layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEvent, context) == 16, "QELEvent layout");
static_assert(sizeof(void*) != 8 || offsetof(QELEvent, data) == 24, "QELEvent layout");
#else
_Static_assert(sizeof(void*) != 8 || sizeof(QELEvent) == 152, "QELEvent layout");
_Static_assert(offsetof(QELEvent, type) == 0, "QELEvent layout");
_Static_assert(offsetof(QELEvent, reserved) == 4, "QELEvent layout");
_Static_assert(offsetof(QELEvent, job) == 8, "QELEvent layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEvent, context) == 16, "QELEvent layout");
_Static_assert(sizeof(void*) != 8 || offsetof(QELEvent, data) == 24, "QELEvent layout");
#endif

/* ---- Keys and OpenPGP: key databases ------------------------------------
 * A key database lives in memory only and is reference counted. Key objects
 * belong to their database and stay valid while it lives; key sets,
 * iterators and options that name an object hold a reference on its
 * database. Databases may be shared by threads. */

/* Object types (bit values). */
enum {
    kQELKeyDBObjType_Key = 1,
    kQELKeyDBObjType_SubKey = 2,
    kQELKeyDBObjType_UserID = 4,
    kQELKeyDBObjType_Signature = 8
};

/* Properties. Text values are UTF-8, NUL-terminated, the length includes the
 * NUL. Undefined for the object's type: kQELError_BadParameters; defined but
 * without value: kQELError_MatchNotFound. */
enum {
    kQELKeyProperty_Algorithm = 200,      /* key, subkey: RFC 4880 id */
    kQELKeyProperty_Version = 208,        /* key, subkey */
    kQELKeyProperty_Name = 1200,          /* user ID: full text */
    kQELKeyProperty_CommonName = 1202,    /* user ID: name without comment or address */
    kQELKeyProperty_EmailAddress = 1203,  /* user ID */
    kQELKeyProperty_IsX509 = 1308,        /* signature: boolean */
    kQELKeyProperty_IssuerLongName = 1604, /* signature */
    /* The layer's own range. 9001-9003 are writable. */
    kQELKeyProperty_Validity = 9001,      /* 0 unknown, 1 invalid, 2 marginal, 3 complete */
    kQELKeyProperty_Disabled = 9002,
    kQELKeyProperty_TrustAnchor = 9003,
    kQELKeyProperty_Revoked = 9010,
    kQELKeyProperty_Expired = 9011,
    kQELKeyProperty_CanEncrypt = 9012,
    kQELKeyProperty_CanSign = 9013,
    kQELKeyProperty_HasSecret = 9014
};

QEL_EXPORT QELError QELNewKeyDB(QELContext* context, QELKeyDB** out);
QEL_EXPORT QELError QELIncKeyDBRefCount(QELKeyDB* db);
/* Releases one reference; the last wipes and destroys the database. */
QEL_EXPORT QELError QELFreeKeyDB(QELKeyDB* db);

/* Borrowed pointers; add a reference to keep them. */
QEL_EXPORT QELKeyDB* QELPeekKeySetKeyDB(QELKeySet* set);
QEL_EXPORT QELKeyDB* QELPeekKeyDBObjKeyDB(QELKeyDBObj* object);
/* The primary key of any object (the object itself for a primary key). */
QEL_EXPORT QELKeyDBObj* QELPeekKeyDBObjKey(QELKeyDBObj* object);

/* Key sets hold primary keys of one database. Adding a subkey adds its
 * primary; adding a key of another database gives kQELError_BadParameters. */
QEL_EXPORT QELError QELNewOneKeySet(QELKeyDBObj* key, QELKeySet** out);
QEL_EXPORT QELError QELAddKey(QELKeySet* set, QELKeyDBObj* key);
QEL_EXPORT QELError QELCountKeys(QELKeySet* set, u32* count);
QEL_EXPORT QELError QELIncKeySetRefCount(QELKeySet* set);
QEL_EXPORT QELError QELFreeKeySet(QELKeySet* set);

/* Iterators walk a snapshot of the primary keys in insertion order and stay
 * valid after the set they came from is freed. Type 1 steps to the next key,
 * 2 to the next subkey, 4 to the next user ID (primary first), 8 to the next
 * signature of the current user ID. At the end: kQELError_EndOfIteration. */
QEL_EXPORT QELError QELNewKeyIterFromKeySet(QELKeySet* set, QELKeyIter** out);
QEL_EXPORT QELError QELNewKeyIterFromKeyDB(QELKeyDB* db, QELKeyIter** out);
QEL_EXPORT QELError QELKeyIterNextKeyDBObj(QELKeyIter* iter, u32 type, QELKeyDBObj** out);
QEL_EXPORT QELError QELFreeKeyIter(QELKeyIter* iter);

/* The object whose own ID matches (a subkey for a subkey's ID). */
QEL_EXPORT QELError QELFindKeyByKeyID(QELKeyDB* db, const QELKeyID* id, QELKeyDBObj** out);
/* The ID of a key or subkey, with its fingerprint. */
QEL_EXPORT QELError QELGetKeyID(QELKeyDBObj* key, QELKeyID* out);
/* Type 1 abbreviated ("0x" + 16 hex digits), type 2 full (the fingerprint
 * when known). At most 127 characters. */
QEL_EXPORT QELError QELGetKeyIDString(const QELKeyID* id, u32 type, char* buffer, u32 size);
/* 0 when equal; otherwise ordered like memcmp. */
QEL_EXPORT i32 QELCompareKeyIDs(const QELKeyID* a, const QELKeyID* b);

QEL_EXPORT QELError QELGetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32* value);
QEL_EXPORT QELError QELGetKeyDBObjBooleanProperty(QELKeyDBObj* object, u32 property, u8* value);
/* With a null buffer: the needed length. A buffer too small gives
 * kQELError_BufferTooSmall and the needed length. */
QEL_EXPORT QELError QELGetKeyDBObjDataProperty(QELKeyDBObj* object, u32 property, void* buffer,
                                               u32 size, u32* length);
/* The block is freed with QELFreeData. */
QEL_EXPORT QELError QELGetKeyDBObjAllocatedDataProperty(QELKeyDBObj* object, u32 property,
                                                        void** data, u32* length);
/* Properties 9001-9003 only. */
QEL_EXPORT QELError QELSetKeyDBObjNumericProperty(QELKeyDBObj* object, u32 property, u32 value);
/* The primary user ID's text, as the data properties. */
QEL_EXPORT QELError QELGetPrimaryUserIDName(QELKeyDBObj* key, char* buffer, u32 size, u32* length);

/* A copy of the whole key (secret part as held, still protected) in dest.
 * outCopy may be null. */
QEL_EXPORT QELError QELCopyKeyDBObj(QELKeyDBObj* key, QELKeyDB* dest, QELKeyDBObj** outCopy);
/* Every key of the set with its secret parts into dest; a new set of the
 * copies in dest. */
QEL_EXPORT QELError QELCopyKeys(QELKeySet* source, QELKeyDB* dest, QELKeySet** outSet);

/* ---- Keys and OpenPGP: option lists ----------------------------------------
 * Each builder returns a temporary option that the call it is given to
 * consumes, whether that call succeeds or fails. A list made by
 * QELBuildOptionList is persistent: calls read it and never consume it.
 * Every list of options ends with QELOLastOption. A builder that fails
 * returns an option that makes the consuming call fail. */

#define QEL_SENTINEL __attribute__((sentinel))

/* The non-null empty option, never freed. */
QEL_EXPORT QELOptionList* QELNullOptionList(void);
#define QELONullOption (QELNullOptionList())
#define QELOLastOption ((QELOptionList*)0)

QEL_EXPORT QELError QELBuildOptionList(QELOptionList** out, ...) QEL_SENTINEL;
/* Null is ignored. */
QEL_EXPORT QELError QELFreeOptionList(QELOptionList* list);

/* The caller's bytes; they must outlive the call (or the persistent list). */
QEL_EXPORT QELOptionList* QELOInputBuffer(const void* data, u32 length);
/* Output allocated from the context's manager, freed with QELFreeData.
 * maxLength 0xFFFFFFFF: no limit beyond the context's cap. */
QEL_EXPORT QELOptionList* QELOAllocatedOutputBuffer(void** out, u32 maxLength, u32* outLength);
QEL_EXPORT QELOptionList* QELOEventHandler(QELEventHandlerProcPtr proc, void* userValue);
QEL_EXPORT QELOptionList* QELOKeyDBRef(QELKeyDB* db);
QEL_EXPORT QELOptionList* QELOPassThroughIfUnrecognized(u32 flag);
QEL_EXPORT QELOptionList* QELOSendEventIfKeyFound(u32 flag);
QEL_EXPORT QELOptionList* QELODataIsASCII(u32 flag);
/* 0 unchanged, 1 LF, 2 CR, 3 CRLF. */
QEL_EXPORT QELOptionList* QELOOutputLineEndType(u32 type);
/* 1 OpenPGP (default), 12000 S/MIME. */
QEL_EXPORT QELOptionList* QELOInputFormat(u32 format);
/* 1 OpenPGP (default), 12001 and 12002 S/MIME. */
QEL_EXPORT QELOptionList* QELOOutputFormat(u32 format);
QEL_EXPORT QELOptionList* QELOSMIMEMatchCriterion(u32 criterion);
/* Encode: make a detached signature (empty sub-list). Decode: the signed
 * data (sub-list QELOInputBuffer). Written QELODetachedSig(QELOLastOption)
 * when empty, so it carries no sentinel check. */
QEL_EXPORT QELOptionList* QELODetachedSig(QELOptionList* first, ...);
/* Sub-list: QELOPassphraseBuffer (and S/MIME signer options). */
QEL_EXPORT QELOptionList* QELOSignWithKey(QELKeyDBObj* key, ...) QEL_SENTINEL;
QEL_EXPORT QELOptionList* QELOEncryptToKeySet(QELKeySet* set);
QEL_EXPORT QELOptionList* QELOEncryptToKeyDBObj(QELKeyDBObj* key);
QEL_EXPORT QELOptionList* QELOClearSign(u32 flag);
QEL_EXPORT QELOptionList* QELOArmorOutput(u32 flag);
/* 1-40 MIME token characters. */
QEL_EXPORT QELOptionList* QELOCharsetString(const char* charset);
/* 1: ZIP compression when encrypting. */
QEL_EXPORT QELOptionList* QELOCompression(u32 flag);
QEL_EXPORT QELOptionList* QELOFileNameString(const char* name);
/* 7, 8 or 9 (default). */
QEL_EXPORT QELOptionList* QELOCipherAlgorithm(u32 algorithm);
/* Sub-list: one QELOPassphraseBuffer. No sentinel check (see above). */
QEL_EXPORT QELOptionList* QELOConventionalEncrypt(QELOptionList* first, ...);
/* Copied into secure memory. */
QEL_EXPORT QELOptionList* QELOPassphraseBuffer(const void* passphrase, u32 length);
QEL_EXPORT QELOptionList* QELOExportKeySet(QELKeySet* set);
QEL_EXPORT QELOptionList* QELOExportFormat(u32 format);
/* QELImport keeps secret parts (host only). */
QEL_EXPORT QELOptionList* QELOImportSecretKeys(u32 flag);
/* Decode: only integrity-protected decrypted output counts. */
QEL_EXPORT QELOptionList* QELORequireEncryption(u32 flag);

/* ---- Keys and OpenPGP: import and export --------------------------------- */

/* A new database with the keys of QELOInputBuffer (public parts only unless
 * QELOImportSecretKeys(1)). Nothing importable: kQELError_CorruptData. */
QEL_EXPORT QELError QELImport(QELContext* context, QELKeyDB** outNewDB, ...) QEL_SENTINEL;
/* Public material of QELOExportKeySet, minimal, into QELOAllocatedOutputBuffer. */
QEL_EXPORT QELError QELExport(QELContext* context, ...) QEL_SENTINEL;

/* ---- Keys and OpenPGP: encode and jobs ------------------------------------ */

/* One encode into QELOAllocatedOutputBuffer: encryption to keys
 * (QELOEncryptToKeySet, QELOEncryptToKeyDBObj) and/or a passphrase
 * (QELOConventionalEncrypt), optionally signed (QELOSignWithKey); or a
 * detached (QELODetachedSig) or clear (QELOClearSign) signature. SHA-256
 * signatures, AES-256 by default, integrity-protected packets. A failed
 * encode allocates nothing. */
QEL_EXPORT QELError QELEncode(QELContext* context, ...) QEL_SENTINEL;

/* Adds options to the running job from inside its event handler: at event
 * 6 QELOPassphraseBuffer, at 11 QELOAllocatedOutputBuffer, at 16
 * QELODetachedSig. Elsewhere kQELError_BadParameters; the options are
 * consumed either way. */
QEL_EXPORT QELError QELAddJobOptions(QELJob* job, ...) QEL_SENTINEL;

/* The micalg that matches the layer's signature hash: "pgp-sha256" for
 * format 1, "sha-256" for the S/MIME formats; null otherwise. */
QEL_EXPORT const char* QELGetMICAlgorithmName(u32 outputFormat);

/* Cap on the total bytes one decode may produce (default 256 MiB). */
QEL_EXPORT QELError QELContextSetMaxDecodeOutput(QELContext* context, u64 bytes);
/* The cap in force. */
QEL_EXPORT QELError QELContextGetMaxDecodeOutput(QELContext* context, u64* bytes);

/* ---- Keys and OpenPGP: decode ---------------------------------------------- */

/* One synchronous decode of QELOInputBuffer. Text decodes (QELODataIsASCII)
 * split the input at armor blocks; binary decodes take OpenPGP packets or
 * armored text. Each section raises BeginLex, Analyze, ArmorHeader*, its
 * work (Recipients, Passphrase*, Decryption, Output, Signature*, or
 * DetachedSignature, Signature*), [Error] and EndLex, between Initial and
 * Final. Returns 0, the first section error, kQELError_AttachmentUnchanged
 * (binary input without OpenPGP data) or kQELError_BadMagic (bytes after a
 * decoded binary message), or a handler's non-zero answer (no Final then). */
QEL_EXPORT QELError QELDecode(QELContext* context, ...) QEL_SENTINEL;

/* ---- S/MIME ----------------------------------------------------------------
 * Certificates live in the key databases beside OpenPGP keys: QELImport with
 * QELOInputFormat(12000) takes DER or PEM certificates, certificate bundles,
 * PKCS#8 keys and PKCS#12 bundles (password in QELOPassphraseBuffer). A
 * certificate is a key (type 1) with one user ID (the subject) holding one
 * signature (type 8: the certificate; 1308 true, 1604 the issuer). Its key
 * ID is kind 2 (issuer and serial). Property 9003 marks a trust anchor. */

/* Sub-option of QELOSignWithKey: the certificate sent with an S/MIME
 * signature, when it is not the signing key's own. */
QEL_EXPORT QELOptionList* QELOSMIMESigner(QELKeyDBObj* certificate);

/* The printable e-mail addresses of a certificate (subject and
 * subjectAltName, each once, case ignored) as NUL-terminated strings one
 * after another, in a block freed with QELFreeData. No address: count 0
 * and a null block. */
QEL_EXPORT QELError QELX509GetEmailsPrintable(QELKeyDBObj* signature, char** emails, u32* count);

QEL_END_DECLS

#endif
