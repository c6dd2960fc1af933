// The core's calls into the optional debug journal library: loading it,
// installing the console commands, and the journal nodes of contexts and
// events. While the library is not loaded every call does nothing and node
// ids are 0, so none of this costs more than a test.
#pragma once

#include "QELproxy.h"

// Loads the journal library for `owner`; -11975 when it is not there.
QELError QELDBG_Init(const char* owner);
void QELDBG_Cleanup();
bool QELProxyJournalLoaded();

// Installs the core's console commands ("proxyset").
void QELProxyJournalInstallConsoleCommands();

// Nodes: a new node under `parent`, values on it, the current node (the
// parent of whatever is journaled next on this thread) and its end.
u64 QELProxyJournalCurrent();
u64 QELProxyJournalNewNode(u64 parent, const char* label);
void QELProxyJournalSetInteger(u64 node, const char* name, i64 value);
void QELProxyJournalPush(u64 node);
void QELProxyJournalPop();
void QELProxyJournalEndNode(u64 node);

// The event dumps around a handler call: the node describing the event, and
// the handler's result and answers added to it afterwards.
u64 QELProxyJournalEventPre(u64 parent, const QELProxyEvent* event);
void QELProxyJournalEventPost(u64 node, const QELProxyEvent* event, QELError result);
