/* QELcontext: the file manager's contextual-menu plug-in. It offers the
 * product's file commands (encrypt, sign, decrypt, shred) and, for one
 * virtual-disk file, the disk commands, and sends what is chosen to the
 * engine. These three functions are all it exports; the rest of its
 * interface is reached through the instance's table. */
#ifndef QEL_CONTEXT_PLUGIN_H
#define QEL_CONTEXT_PLUGIN_H

#include "platform/pluginhost/plugin_host.h"

QEL_BEGIN_DECLS

/* An instance for the contextual-menu type (registered for this plug-in's
 * factory, count 1); NULL for any other type. */
QEL_EXPORT void* QELCMPluginFactory(void* allocator, QELUUIDRef typeID);
/* Appends the "QEL" submenu to `commands` when there is anything to offer
 * for the selected files. Always 0. */
QEL_EXPORT QELError QELCMPluginExamineContextImp(void* instance, const QELAEDesc* context, QELAEDescList* commands);
/* Sends the chosen command with the selected files to the engine. Always 0. */
QEL_EXPORT QELError QELCMPluginHandleSelectionImp(void* instance, QELAEDesc* context, i32 commandID);

QEL_END_DECLS

#endif
