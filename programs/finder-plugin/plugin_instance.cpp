// The plug-in instance: its factory, the interface table and the
// reference count. An instance lives from the factory until its last
// release, registered for the factory UUID all that time.
#include "programs/finder-plugin/context_plugin.h"

#include <new>

namespace {

QELError QELCMPluginQuery(void* instance, QELUUIDBytes interfaceID, void** result);
u32 QELCMPluginRetain(void* instance);
u32 QELCMPluginRelease(void* instance);
QELError QELCMPluginExamineContext(void* instance, const QELAEDesc* context, QELAEDescList* commands);
QELError QELCMPluginHandleSelection(void* instance, QELAEDesc* context, i32 commandID);
void QELCMPluginPostMenuCleanup(void* instance);

const QELContextualMenuInterface qelCMPluginInterface = {
    nullptr,
    QELCMPluginQuery,
    QELCMPluginRetain,
    QELCMPluginRelease,
    QELCMPluginExamineContext,
    QELCMPluginHandleSelection,
    QELCMPluginPostMenuCleanup,
};

const QELUUIDBytes kContextualMenuTypeID = QEL_UUID_CONTEXTUAL_MENU_TYPE;
const QELUUIDBytes kFactoryID = QEL_UUID_QELCONTEXT_FACTORY;
const QELUUIDBytes kContextualMenuInterfaceID = QEL_UUID_CONTEXTUAL_MENU_INTERFACE;
const QELUUIDBytes kIUnknownID = QEL_UUID_IUNKNOWN;

struct QELCMPluginInstance {
    const QELContextualMenuInterface* interface; // first: the instance is a pointer to its table
    QELUUIDRef factoryID;
    u32 refCount;
};

QELCMPluginInstance* instanceOf(void* instance)
{
    return static_cast<QELCMPluginInstance*>(instance);
}

QELError QELCMPluginQuery(void* instance, QELUUIDBytes interfaceID, void** result)
{
    if (!result)
        return kQELNoInterface;
    if (instance && (QELUUIDBytesEqual(interfaceID, kContextualMenuInterfaceID) ||
                     QELUUIDBytesEqual(interfaceID, kIUnknownID))) {
        instanceOf(instance)->interface->AddRef(instance);
        *result = instance;
        return 0;
    }
    *result = nullptr;
    return kQELNoInterface;
}

u32 QELCMPluginRetain(void* instance)
{
    return instance ? ++instanceOf(instance)->refCount : 0;
}

u32 QELCMPluginRelease(void* instance)
{
    QELCMPluginInstance* plugin = instanceOf(instance);
    if (!plugin || plugin->refCount == 0)
        return 0;
    if (--plugin->refCount != 0)
        return plugin->refCount;
    QELPlugInRemoveInstanceForFactory(plugin->factoryID);
    QELUUIDRelease(plugin->factoryID);
    delete plugin;
    return 0;
}

QELError QELCMPluginExamineContext(void* instance, const QELAEDesc* context, QELAEDescList* commands)
{
    return QELCMPluginExamineContextImp(instance, context, commands);
}

QELError QELCMPluginHandleSelection(void* instance, QELAEDesc* context, i32 commandID)
{
    return QELCMPluginHandleSelectionImp(instance, context, commandID);
}

void QELCMPluginPostMenuCleanup(void* /*instance*/)
{
}

} // namespace

void* QELCMPluginFactory(void* /*allocator*/, QELUUIDRef typeID)
{
    if (!typeID || !QELUUIDBytesEqual(QELUUIDGetBytes(typeID), kContextualMenuTypeID))
        return nullptr;
    auto* plugin = new (std::nothrow) QELCMPluginInstance{&qelCMPluginInterface, nullptr, 1};
    if (!plugin)
        return nullptr;
    plugin->factoryID = QELUUIDCreateFromBytes(kFactoryID);
    if (!plugin->factoryID || QELPlugInAddInstanceForFactory(plugin->factoryID) != 0) {
        QELUUIDRelease(plugin->factoryID);
        delete plugin;
        return nullptr;
    }
    return plugin;
}
