/* Public interface of libQELdyndebug, the optional debug journal.
 *
 * The journal is a bounded, in-memory tree of nodes per session. Each node has
 * a name, a parent and a list of tagged values; nodes are made and filled by
 * whichever thread works, and every thread keeps its own current journal node
 * (a stack of pushes and pops). Processors see every journal operation as it
 * is made. A text console, run over two caller-supplied handlers, shows the
 * tree and runs commands that the caller installs. The host names the file the
 * journal is written to.
 *
 * libQELproxy loads this library at run time and binds every entry point by
 * name; a host may also link it to configure it. Everything here is plain C;
 * no call lets an exception escape, and nothing is written to the process's
 * standard streams (the stdio processor writes to the stream it is given).
 *
 * Threads. Every call may be made from any thread; a session may be used by
 * several threads at once (each session has its own lock) and each thread
 * keeps its own current journal. A processor runs on the thread that made
 * the operation, under its session's lock: it may call back into the library
 * on that thread (the lock is recursive), also into other sessions, but must
 * not wait for another thread that uses the same session. The console's read
 * and write handlers and the installed commands run on the thread inside
 * bQELDBG_Console; they may call bQELDBG_PrintToConsole and
 * bQELDBG_ReadFromConsole with the console they were given.
 *
 * Processors belong to the library until a session takes them (see
 * bQELDBG_InsertProcessor and bQELDBG_FreeProcessor). */
#ifndef QEL_DYNDEBUG_H
#define QEL_DYNDEBUG_H

#include <stdarg.h>
#include <stdio.h>

#include "QELtypes.h"
#include "QELerrors.h"

QEL_BEGIN_DECLS

/* A node id; 0 is no node. */
typedef u64 QELDBG_NodeID;

/* Tags that introduce each value given to the SetNode calls; a list of values
 * ends with 0. The arguments after each tag: */
enum {
    kQELDBG_Tag_Integer = 0x20FA7701,     /* const char* label, i32 value */
    kQELDBG_Tag_Boolean = 0x20FA7702,     /* const char* label, int value */
    kQELDBG_Tag_Text = 0x20FA7703,        /* const char* label, const char* text */
    kQELDBG_Tag_Word = 0x20FA7704,        /* const char* label, u32 word */
    kQELDBG_Tag_CountedText = 0x20FA7706, /* const char* label, const void* text, u32 length */
    kQELDBG_Tag_Note = 0x20FA7708,        /* const char* text */
    kQELDBG_Tag_Message = 0x20FA7709,     /* const char* text */
    kQELDBG_Tag_Bytes = 0x20FA770B,       /* const void* bytes, u32 length */
    kQELDBG_Tag_Flag = 0x20FA770C,        /* const char* text */
    kQELDBG_Tag_EndNode = 0x20FA770D      /* none: the node is finished */
};

/* Bits of bQELDBG_Capabilities. */
enum {
    kQELDBG_Capability_Journal = 1,   /* nodes, values, per-thread journals */
    kQELDBG_Capability_Console = 2,   /* the text console and installed commands */
    kQELDBG_Capability_DumpFile = 4,  /* writing the journal to a host-named file */
    kQELDBG_Capability_Sessions = 8,  /* sessions beside the default one */
    kQELDBG_Capability_Processors = 16 /* processors of journal operations */
};

/* One journal operation, as processors see it. What it points to is lent for
 * the call only. */
enum {
    kQELDBG_Op_NewNode = 1, /* node, parent, name */
    kQELDBG_Op_Value = 2,   /* node, tag, label, number, data, length */
    kQELDBG_Op_EndNode = 3  /* node */
};
typedef struct QELDBG_Op {
    u32 kind;
    QELDBG_NodeID node;
    QELDBG_NodeID parent;
    const char* name;
    u32 tag;
    const char* label; /* null for tags without label */
    i64 number;        /* integer, boolean and word values */
    const void* data;  /* text, counted text, note, message, flag and bytes values */
    u32 length;
} QELDBG_Op;

typedef struct QELDBG_Session QELDBG_Session;
typedef struct QELDBG_Processor QELDBG_Processor;
typedef struct QELDBG_Console QELDBG_Console;

/* Called for every operation that reaches a processor. */
typedef void (*QELDBG_ProcessorProc)(const QELDBG_Op* op, void* user);
/* Receives rendered journal text (not NUL-terminated). */
typedef void (*QELDBG_TextProc)(const char* text, u32 length, void* user);

/* The console's two handlers. Read: fill at most `size` bytes and store the
 * count; a count of 0 ends the console. The code -11988 delivers the bytes and
 * then ends the console with that code; any other non-zero code ends it at
 * once. Write: send all `length` bytes. */
typedef QELError (*QELDBG_ConsoleReadProc)(QELDBG_Console* console, u8* buffer, u32 size,
                                           u32* count, void* user);
typedef QELError (*QELDBG_ConsoleWriteProc)(QELDBG_Console* console, const u8* bytes,
                                            u32 length, void* user);

/* One argument of a command line: words are separated by blanks; a word in
 * double quotes may hold blanks (\" and \\ escape). */
typedef struct QELDBG_Argument {
    const char* value; /* NUL-terminated */
    u32 length;
} QELDBG_Argument;

/* An installed command; its result is not shown to the console user. */
typedef QELError (*QELDBG_CommandProc)(QELDBG_Console* console, void* user, const char* command,
                                       u32 argumentCount, const QELDBG_Argument* arguments);

/* ---- Library ------------------------------------------------------------- */

QEL_EXPORT u32 bQELDBG_Capabilities(void);
/* Counted; the first call creates the default session with `name`. */
QEL_EXPORT QELError bQELDBG_Init(const char* name);
/* `maxNodes` bounds every session's tree (0 keeps the bound); `dumpPath` is
 * the absolute path of the journal file (null keeps it, "" forgets it). The
 * file is written by bQELDBG_FlushSession, the console's "dump" command, a
 * trigger, and the last cleanup. */
QEL_EXPORT QELError bQELDBG_ConfigureDebugging(u32 maxNodes, const char* dumpPath);
/* Counted; the last call writes the journal file (when one is named) and
 * releases every session, processor and installed command. */
QEL_EXPORT void bQELDBG_Cleanup(void);

/* ---- Sessions ------------------------------------------------------------ */

/* The default session: where bQELDBG_NewNode and bQELDBG_SetNode work. */
QEL_EXPORT QELDBG_Session* bQELDBG_GetMulchSession(void);
/* Writes the session's tree to the journal file; -11975 when none is named,
 * -11997 when it cannot be written. */
QEL_EXPORT QELError bQELDBG_FlushSession(QELDBG_Session* session);
/* Applies one operation to a session as the node calls would. */
QEL_EXPORT QELError bQELDBG_Op(QELDBG_Session* session, const QELDBG_Op* op);
/* The id the next new node will get. */
QEL_EXPORT QELDBG_NodeID bQELDBG_NextNodeID(void);
QEL_EXPORT QELDBG_NodeID bQELDBG_GetRootNode(QELDBG_Session* session);
QEL_EXPORT const char* bQELDBG_GetSessionName(QELDBG_Session* session);
QEL_EXPORT QELDBG_Session* bQELDBG_NewSession(const char* name);
/* Ends a session made by bQELDBG_NewSession (not the default one). */
QEL_EXPORT QELError bQELDBG_EndSession(QELDBG_Session* session);

/* ---- Processors ---------------------------------------------------------- */

/* Sends every operation to another session (not the same one). */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_EchoOpsToSession(QELDBG_Session* target);
/* A processor that calls `proc` for every operation. */
QEL_EXPORT QELDBG_Processor* bQELDBG_InitProcessor(QELDBG_ProcessorProc proc, void* user);
/* Appends a processor to a session's chain; the session then owns it (and
 * DeleteProcessor, DeleteProcessors or the session's end frees it). A
 * processor goes into one session once: inserting it again, into any
 * session, is refused with -12000 and changes nothing. */
QEL_EXPORT QELError bQELDBG_InsertProcessor(QELDBG_Session* session, QELDBG_Processor* processor);
/* Frees a processor that is in no session: one never inserted, or whose
 * insertion failed. -12000 for one that a session owns (or that is unknown);
 * the last bQELDBG_Cleanup frees those the host left. */
QEL_EXPORT QELError bQELDBG_FreeProcessor(QELDBG_Processor* processor);
QEL_EXPORT QELError bQELDBG_DeleteProcessors(QELDBG_Session* session);
QEL_EXPORT QELError bQELDBG_DeleteProcessor(QELDBG_Session* session, QELDBG_Processor* processor);
/* Renders each node that has no journaled parent, with its whole subtree, as
 * one text block when it ends. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_TextCoallate(QELDBG_TextProc proc, void* user);
/* Renders every operation as one text line. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_MulchToText(QELDBG_TextProc proc, void* user);
/* Text is not read back into a journal: always null. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_TextToMulch(QELDBG_Session* target);
/* Calls `proc` with the label and number of every integer value whose label
 * is `label`. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_ValueCoallator(const char* label,
                                                                  QELDBG_ProcessorProc proc,
                                                                  void* user);
/* Operations are not cached apart from the tree: always null. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_MulchCache(u32 maxOps);
/* Copies each node that has no journaled parent, with its whole subtree, to
 * `target` when it ends. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_CopyFinishedNodesToSession(
    QELDBG_Session* target);
/* Writes every operation as one text line to `stream`. */
QEL_EXPORT QELDBG_Processor* bQELDBG_NewProcessor_stdio(FILE* stream);

/* ---- Nodes and the current journal --------------------------------------- */

/* A new node under `parent` (0: the session's root) in the default session. */
QEL_EXPORT QELDBG_NodeID bQELDBG_NewNode(const char* name, QELDBG_NodeID parent);
/* Adds tagged values ending with 0; returns `node`. */
QEL_EXPORT QELDBG_NodeID bQELDBG_SetNode(QELDBG_NodeID node, ...);
QEL_EXPORT QELDBG_NodeID bQELDBG_SetNodeV(QELDBG_NodeID node, va_list values);
QEL_EXPORT QELDBG_NodeID bQELDBG_SNewNode(QELDBG_Session* session, const char* name,
                                          QELDBG_NodeID parent);
QEL_EXPORT QELDBG_NodeID bQELDBG_SSetNode(QELDBG_Session* session, QELDBG_NodeID node, ...);
QEL_EXPORT QELDBG_NodeID bQELDBG_SSetNodeV(QELDBG_Session* session, QELDBG_NodeID node,
                                           va_list values);
/* The calling thread's current journal: the last node pushed and not popped,
 * else the default session's root. */
QEL_EXPORT QELDBG_NodeID bQELDBG_GetJournal(void);
/* Makes `node` the current journal until the matching pop; returns it. */
QEL_EXPORT QELDBG_NodeID bQELDBG_PushJournal(QELDBG_NodeID node);
/* Restores the previous current journal and returns it. */
QEL_EXPORT QELDBG_NodeID bQELDBG_PopJournal(void);
/* When a node named `nodeName` ends, the journal file is written; null
 * removes the trigger. */
QEL_EXPORT QELError bQELDBG_SetTrigger(const char* nodeName);

/* ---- Console ------------------------------------------------------------- */

/* Runs a console conversation until "quit", a read count of 0 (-11969) or a
 * handler's error; the two reserved arguments must be null. */
QEL_EXPORT QELError bQELDBG_Console(QELDBG_ConsoleReadProc readProc,
                                    QELDBG_ConsoleWriteProc writeProc, void* reserved1,
                                    void* reserved2, void* user);
QEL_EXPORT QELError bQELDBG_PrintToConsole(QELDBG_Console* console, const char* text,
                                           u32 length);
/* Reads through the console's read handler. */
QEL_EXPORT QELError bQELDBG_ReadFromConsole(QELDBG_Console* console, u8* buffer, u32 size,
                                            u32* count);
/* Offers a command at every console; installing a name again replaces it.
 * The built-in commands (help, quit, tree, stats, dump, clear) cannot be
 * replaced (-12000). `flags` must be 0. */
QEL_EXPORT QELError bQELDBG_InstallCommand(const char* name, const char* argumentDescription,
                                           const char* help, void* user,
                                           QELDBG_CommandProc handler, u32 flags);

QEL_END_DECLS

#endif
