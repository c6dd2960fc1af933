/* Public interface of libQELproxy: the functions a host calls and the event
 * records it answers. Everything here is plain C with a fixed layout. */
#ifndef QEL_PROXY_H
#define QEL_PROXY_H

#include "QELtypes.h"
#include "QELerrors.h"

QEL_BEGIN_DECLS

/* ---- Contexts and events ------------------------------------------------ */

/* The crypto layer's context; the host creates it, the proxy only borrows it. */
typedef struct QELContext QELContext;

/* Handle of one proxy context. */
typedef struct QELProxyContext* QELProxyContextRef;

typedef u32 QELProxyEventType;
enum {
    kQELProxyEvent_Log = 50
};

/* Log levels: an entry is delivered when its level is at or below the
 * effective level of its context. */
typedef u8 QELProxyLogLevel;
enum {
    kQELProxyLogLevel_None = 0,
    kQELProxyLogLevel_Critical = 1,
    kQELProxyLogLevel_Standard = 2,
    kQELProxyLogLevel_Debug = 3,
    kQELProxyLogLevel_DebugData = 4
};

/* Fields of a log event (type 50). The text is NUL-terminated, owned by the
 * library and valid only during the handler call; `length` excludes any
 * trailing CR LF pairs. */
typedef struct QELProxyLogEvent {
    u32 reserved;
    const char* text;
    u32 length;
    u8 level;
} QELProxyLogEvent;

/* The record given to every handler call: the common head, then the fields
 * of the event's type. */
typedef struct QELProxyEvent {
    QELProxyEventType type;
    QELProxyContextRef context; /* null for library-level events */
    union {
        QELProxyLogEvent log;
    } data;
} QELProxyEvent;

/* The host's callback: called synchronously on the raising thread; a non-zero
 * result ends or refuses the current step. */
typedef QELError (*QELProxyEventHandlerProc)(QELProxyEvent* event, void* user);

/* ---- Logging ------------------------------------------------------------- */

/* Installs the process-wide logging handler; a null handler switches logging
 * off. Usable before initialisation. Always returns 0. */
QEL_EXPORT QELError QELProxyLibSetLoggingEventHandler(QELProxyEventHandlerProc handler, void* user);
QEL_EXPORT QELProxyEventHandlerProc QELProxyPeekLoggingEventHandler(void);
QEL_EXPORT void* QELProxyPeekLoggingUserValue(void);

/* ---- POSIX extended regular expressions ---------------------------------- */

/* A compiled pattern. Zero-fill a record before its first use; set `endp`
 * before compiling with kQELReg_PEnd. */
typedef struct QELRegEx {
    u32 magic;        /* set while the record holds a compiled pattern */
    u32 nsub;         /* number of parenthesised subexpressions */
    const char* endp; /* end of the pattern text (kQELReg_PEnd) */
    void* engine;     /* owned by the library */
} QELRegEx;

/* One match pair: byte offsets, -1 when the group took no part. */
typedef struct QELRegMatch {
    i64 start;
    i64 end;
} QELRegMatch;

/* Compile flags. */
enum {
    kQELReg_Extended = 1,
    kQELReg_ICase = 2,
    kQELReg_NoSub = 4,
    kQELReg_Newline = 8,
    kQELReg_PEnd = 32 /* the pattern ends at `endp` and may hold NUL bytes */
};

/* Execution flags. */
enum {
    kQELReg_NotBOL = 1,
    kQELReg_NotEOL = 2,
    kQELReg_StartEnd = 4 /* match within [pmatch[0].start, pmatch[0].end) */
};

/* 0; -11999 without memory; -12000 for bad arguments or flags; a compile
 * error from -12550 to -12539. */
QEL_EXPORT QELError QELRegComp(QELRegEx* regex, const char* pattern, u32 cflags);
/* 0 on a match; -11974 when there is none; -12000 for bad arguments; -11999
 * without memory. Offsets are relative to `string`, also with kQELReg_StartEnd. */
QEL_EXPORT QELError QELRegExec(const QELRegEx* regex, const char* string, u32 nmatch,
                               QELRegMatch* pmatch, u32 eflags);
/* Frees a compiled pattern; does nothing for a record that holds none. */
QEL_EXPORT void QELRegFree(QELRegEx* regex);

/* ---- Debug journal -------------------------------------------------------- */

/* The optional debug journal library (libQELdyndebug.so) is loaded at the
 * first initialisation from the folder libQELproxy was loaded from, or from
 * this absolute path when the host set one; never through the loader's search
 * path. A null or empty path goes back to the library's own folder; a
 * relative path gives -12000. Takes effect at the next first initialisation. */
QEL_EXPORT QELError QELProxyLibSetDebugJournalPath(const char* path);

QEL_END_DECLS

#endif
