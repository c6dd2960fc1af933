/* Public interface of libQELsdk, the crypto layer: SDK contexts, memory,
 * random bytes, time, result-code texts, host name and address text, hashes,
 * HMAC, AES in CFB-128 mode, and the record shared by every SDK event.
 * Plain C with a fixed layout; usable from C++. Every call returns a result
 * code and never lets an exception escape. */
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

QEL_END_DECLS

#endif
