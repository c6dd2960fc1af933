/* The plug-in host: our own small C ABI in the shape a file manager's
 * contextual-menu plug-ins need. UUID objects, the registry of factory
 * instances, descriptors (typed bytes, lists and records keyed by
 * four-character codes), the host application's bundle identifier and a
 * file's HFS type code. One shared library (libQELpluginhost.so) that hosts
 * and plug-ins both link, so both see the same registry. Plain C. */
#ifndef QEL_PLUGIN_HOST_H
#define QEL_PLUGIN_HOST_H

#include "QELerrors.h"
#include "QELtypes.h"

QEL_BEGIN_DECLS

/* ---- UUIDs ---- */

typedef struct {
    u8 bytes[16];
} QELUUIDBytes;

/* The platform's contextual-menu plug-in type, its contextual-menu
 * interface, IUnknown, and the factory of our plug-in QELcontext. */
#define QEL_UUID_CONTEXTUAL_MENU_TYPE                                                                   \
    {{0x2F, 0x65, 0x22, 0xE9, 0x3E, 0x66, 0x11, 0xD5, 0x80, 0xA7, 0x00, 0x30, 0x65, 0xB3, 0x00, 0xBC}}
#define QEL_UUID_CONTEXTUAL_MENU_INTERFACE                                                              \
    {{0x32, 0x99, 0x7B, 0x62, 0x3E, 0x66, 0x11, 0xD5, 0xBE, 0xAB, 0x00, 0x30, 0x65, 0xB3, 0x00, 0xBC}}
#define QEL_UUID_IUNKNOWN                                                                               \
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}
#define QEL_UUID_QELCONTEXT_FACTORY                                                                     \
    {{0x21, 0x12, 0xDF, 0x6F, 0xF8, 0x54, 0x11, 0xD5, 0x80, 0x00, 0x00, 0x03, 0x93, 0x45, 0x2A, 0x82}}

/* A reference-counted UUID object. Created with a count of 1; freed when a
 * release brings the count to 0. */
typedef struct QELUUID* QELUUIDRef;

/* NULL when memory runs out. */
QEL_EXPORT QELUUIDRef QELUUIDCreateFromBytes(QELUUIDBytes bytes);
/* Returns its argument; NULL stays NULL. */
QEL_EXPORT QELUUIDRef QELUUIDRetain(QELUUIDRef uuid);
QEL_EXPORT void QELUUIDRelease(QELUUIDRef uuid);
/* All zero for NULL. */
QEL_EXPORT QELUUIDBytes QELUUIDGetBytes(QELUUIDRef uuid);
/* 1 when both hold the same bytes (two NULLs are equal), else 0. */
QEL_EXPORT int QELUUIDEqual(QELUUIDRef a, QELUUIDRef b);
QEL_EXPORT int QELUUIDBytesEqual(QELUUIDBytes a, QELUUIDBytes b);
/* How many UUID objects are alive in the process. */
QEL_EXPORT u64 QELUUIDLiveCount(void);

/* ---- The registry of factory instances ---- */

typedef struct {
    u32 live;    /* instances registered now */
    u64 added;   /* registrations ever made */
    u64 removed; /* registrations ever removed */
} QELPlugInFactoryCounters;

/* -12000 for NULL; -11999 when memory runs out. */
QEL_EXPORT QELError QELPlugInAddInstanceForFactory(QELUUIDRef factory);
/* -12000 for NULL or a factory with no instance registered (nothing
 * changes then). */
QEL_EXPORT QELError QELPlugInRemoveInstanceForFactory(QELUUIDRef factory);
/* The counters of a factory (all 0 for one never seen). */
QEL_EXPORT QELPlugInFactoryCounters QELPlugInCountersForFactory(QELUUIDBytes factory);

/* ---- Descriptors ---- */

typedef u32 QELDescType;
typedef u32 QELKeyword;

/* A four-character code, its first character in the high byte. */
#define QEL_FOUR_CHAR_CODE(a, b, c, d) \
    ((u32)(u8)(a) << 24 | (u32)(u8)(b) << 16 | (u32)(u8)(c) << 8 | (u32)(u8)(d))

#define kQELTypeNull QEL_FOUR_CHAR_CODE('n', 'u', 'l', 'l')
#define kQELTypeAEList QEL_FOUR_CHAR_CODE('l', 'i', 's', 't')
#define kQELTypeAERecord QEL_FOUR_CHAR_CODE('r', 'e', 'c', 'o')
/* A file reference: the bytes of a path (not empty, no NUL). */
#define kQELTypeFSRef QEL_FOUR_CHAR_CODE('f', 's', 'r', 'f')
#define kQELTypeUTF8Text QEL_FOUR_CHAR_CODE('u', 't', 'f', '8')
/* A 32-bit integer in the machine's byte order. */
#define kQELTypeSInt32 QEL_FOUR_CHAR_CODE('l', 'o', 'n', 'g')

/* A descriptor: its type and its data. A descriptor owns its data; the
 * null descriptor (type 'null', no data) owns nothing. Items put into a
 * list or record are copied. */
typedef struct QELDescData QELDescData;
typedef struct {
    QELDescType descriptorType;
    QELDescData* dataHandle;
} QELAEDesc;
typedef QELAEDesc QELAEDescList;
typedef QELAEDesc QELAERecord;

/* Every call answers 0, -12000 for a NULL pointer, an index out of range
 * or a descriptor of the wrong kind, -11999 when memory runs out, and
 * -11307 when an item cannot be coerced to the type asked for. An output
 * descriptor is overwritten (dispose of what it held first); on failure it
 * is the null descriptor. */

/* Sets `desc` to the null descriptor (nothing to dispose). */
QEL_EXPORT void QELAEInitializeDesc(QELAEDesc* desc);
/* A descriptor of `type` holding a copy of the bytes (`bytes` may be NULL
 * when `size` is 0). 'list' and 'reco' are refused: use the next call. */
QEL_EXPORT QELError QELAECreateDesc(QELDescType type, const void* bytes, size_t size, QELAEDesc* result);
/* An empty list, or with `isRecord` an empty record. */
QEL_EXPORT QELError QELAECreateList(int isRecord, QELAEDescList* result);
/* Appends a copy of `item` to a list (index 0 of the platform's calls). */
QEL_EXPORT QELError QELAEPutDesc(QELAEDescList* list, const QELAEDesc* item);
QEL_EXPORT QELError QELAEPutPtr(QELAEDescList* list, QELDescType type, const void* bytes, size_t size);
/* Puts a copy under `key` in a record, in place of an item of that key. */
QEL_EXPORT QELError QELAEPutKeyDesc(QELAERecord* record, QELKeyword key, const QELAEDesc* item);
QEL_EXPORT QELError QELAEPutKeyPtr(QELAERecord* record, QELKeyword key, QELDescType type, const void* bytes,
                                   size_t size);
/* Items of a list or record. */
QEL_EXPORT QELError QELAECountItems(const QELAEDescList* list, long* count);
/* The item at `index` (from 1) coerced to `desiredType`, into `buffer` (at
 * most `maxSize` bytes; `buffer` may be NULL when `maxSize` is 0).
 * `*actualSize` receives the item's whole size, `*keyword` (when not NULL)
 * its key in a record (0 in a list), `*typeCode` (when not NULL) its type.
 * An item coerces only to its own type; an 'fsrf' item only when its bytes
 * are a path. A list or record item has no bytes (-11307). */
QEL_EXPORT QELError QELAEGetNthPtr(const QELAEDescList* list, long index, QELDescType desiredType,
                                   QELKeyword* keyword, QELDescType* typeCode, void* buffer, size_t maxSize,
                                   size_t* actualSize);
/* A copy of the item at `index` (from 1) and its key (0 in a list). */
QEL_EXPORT QELError QELAEGetNthDesc(const QELAEDescList* list, long index, QELKeyword* keyword,
                                    QELAEDesc* result);
/* A copy of a record's item of that key; -12000 when it has none. */
QEL_EXPORT QELError QELAEGetKeyDesc(const QELAERecord* record, QELKeyword key, QELAEDesc* result);
/* The bytes of a descriptor that holds bytes; sizes as in QELAEGetNthPtr. */
QEL_EXPORT QELError QELAEGetDescData(const QELAEDesc* desc, void* buffer, size_t maxSize, size_t* actualSize);
/* A deep copy. */
QEL_EXPORT QELError QELAEDuplicateDesc(const QELAEDesc* desc, QELAEDesc* result);
/* A selection as `toType`: a descriptor of that type is copied; to 'list',
 * an item of bytes becomes a list of that one item. Anything else: -11307. */
QEL_EXPORT QELError QELAECoerceDesc(const QELAEDesc* desc, QELDescType toType, QELAEDesc* result);
/* Frees the data and leaves the null descriptor; NULL is ignored. */
QEL_EXPORT void QELAEDisposeDesc(QELAEDesc* desc);

/* ---- Host information ---- */

/* The host application's bundle identifier, set by the host (NULL: none).
 * The text returned stays valid until the next set. Main thread only. */
QEL_EXPORT QELError QELPlugInHostSetBundleIdentifier(const char* identifier);
QEL_EXPORT const char* QELPlugInHostBundleIdentifier(void);

/* ---- Files ---- */

/* The HFS type code of a file: the first 4 bytes of its extended attribute
 * "user.com.apple.FinderInfo" (high byte first). 0 with `*type` set when
 * the file has one; -12000 for NULL arguments; -11975 when it has none. */
QEL_EXPORT QELError QELFileHFSType(const char* path, u32* type);

/* ---- The contextual-menu plug-in interface ---- */

/* The interface table of a contextual-menu plug-in instance. An instance
 * pointer points at a pointer to its table; every call takes the instance. */
typedef struct QELContextualMenuInterface {
    void* reserved;
    QELError (*QueryInterface)(void* instance, QELUUIDBytes interfaceID, void** result);
    u32 (*AddRef)(void* instance);
    u32 (*Release)(void* instance);
    QELError (*ExamineContext)(void* instance, const QELAEDesc* context, QELAEDescList* commands);
    QELError (*HandleSelection)(void* instance, QELAEDesc* context, i32 commandID);
    void (*PostMenuCleanup)(void* instance);
} QELContextualMenuInterface;

/* The answer of QueryInterface for an interface the instance lacks. */
#define kQELNoInterface ((QELError)0x80000004)

/* The factory function a plug-in exports: an instance for the type, or
 * NULL. `allocator` is unused (NULL). */
typedef void* (*QELPlugInFactoryFunction)(void* allocator, QELUUIDRef typeID);

/* Keys of the menu records: title, command ID, attributes, submenu. */
#define kQELMenuKeyTitle QEL_FOUR_CHAR_CODE('p', 'n', 'a', 'm')
#define kQELMenuKeyCommandID QEL_FOUR_CHAR_CODE('c', 'm', 'c', 'd')
#define kQELMenuKeyAttributes QEL_FOUR_CHAR_CODE('c', 'm', 'a', 't')
#define kQELMenuKeySubmenu QEL_FOUR_CHAR_CODE('c', 'm', 's', 'b')
/* Menu item attributes: a separator, a section header (not choosable). */
#define kQELMenuItemAttrSeparator 64
#define kQELMenuItemAttrSectionHeader 128

QEL_END_DECLS

#endif
