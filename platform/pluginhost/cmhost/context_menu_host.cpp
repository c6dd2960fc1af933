// Loading a contextual-menu plug-in and driving it as a file manager does.
#include "platform/pluginhost/cmhost/context_menu_host.h"

#include <dlfcn.h>

namespace platform {
namespace {

template <typename Function>
Function symbol(void* handle, const char* name, std::string& error)
{
    void* found = ::dlsym(handle, name);
    if (!found)
        error = std::string("the module lacks ") + name;
    return reinterpret_cast<Function>(found);
}

std::optional<std::string> bytesOf(const QELAEDesc& record, QELKeyword key)
{
    OwnedDesc item;
    size_t size = 0;
    if (QELAEGetKeyDesc(&record, key, item.get()) != 0 || QELAEGetDescData(item.get(), nullptr, 0, &size) != 0)
        return std::nullopt;
    std::string bytes(size, '\0');
    if (QELAEGetDescData(item.get(), bytes.data(), bytes.size(), &size) != 0)
        return std::nullopt;
    return bytes;
}

std::optional<std::int32_t> int32Of(const QELAEDesc& record, QELKeyword key)
{
    OwnedDesc item;
    std::int32_t value = 0;
    size_t size = 0;
    if (QELAEGetKeyDesc(&record, key, item.get()) != 0 || item.type() != kQELTypeSInt32 ||
        QELAEGetDescData(item.get(), &value, sizeof value, &size) != 0 || size != sizeof value)
        return std::nullopt;
    return value;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + '"';
}

void formatItems(const std::vector<MenuItem>& items, const std::string& indent, std::string& out)
{
    for (const MenuItem& item : items) {
        out += indent + std::to_string(item.commandID) + ' ' + std::to_string(item.attributes) + ' ' +
               quoted(item.title) + '\n';
        if (item.submenu)
            formatItems(*item.submenu, indent + "  ", out);
    }
}

} // namespace

std::unique_ptr<ContextMenuModule> ContextMenuModule::load(const std::string& path, std::string& error)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "dlopen failed";
        return nullptr;
    }
    std::unique_ptr<ContextMenuModule> module(new ContextMenuModule(handle));
    module->factory = symbol<QELPlugInFactoryFunction>(handle, "QELCMPluginFactory", error);
    module->examineContextImp = symbol<ExamineContextImp>(handle, "QELCMPluginExamineContextImp", error);
    module->handleSelectionImp = symbol<HandleSelectionImp>(handle, "QELCMPluginHandleSelectionImp", error);
    if (!module->factory || !module->examineContextImp || !module->handleSelectionImp)
        return nullptr;
    return module;
}

ContextMenuModule::~ContextMenuModule()
{
    ::dlclose(handle_);
}

std::unique_ptr<ContextMenuInstance> ContextMenuInstance::create(const ContextMenuModule& module, std::string& error)
{
    const QELUUIDRef type = QELUUIDCreateFromBytes(QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_TYPE);
    void* made = type ? module.factory(nullptr, type) : nullptr;
    QELUUIDRelease(type);
    if (!made) {
        error = "the factory made no instance";
        return nullptr;
    }
    auto& table = **static_cast<QELContextualMenuInterface**>(made);
    void* queried = nullptr;
    const QELError status = table.QueryInterface(made, QELUUIDBytes QEL_UUID_CONTEXTUAL_MENU_INTERFACE, &queried);
    // The factory's reference is given back whatever the query answered.
    table.Release(made);
    if (status != 0 || !queried) {
        error = "the instance lacks the contextual-menu interface";
        return nullptr;
    }
    return std::unique_ptr<ContextMenuInstance>(new ContextMenuInstance(queried));
}

ContextMenuInstance::~ContextMenuInstance()
{
    table().Release(instance_);
}

std::vector<MenuItem> ContextMenuInstance::examine(const QELAEDesc* selection, QELError& status)
{
    OwnedDesc commands;
    if (QELAECreateList(0, commands.get()) != 0) {
        status = kQELError_OutOfMemory;
        return {};
    }
    status = table().ExamineContext(instance_, selection, commands.get());
    return readMenu(*commands.get());
}

QELError ContextMenuInstance::handle(QELAEDesc* selection, std::int32_t commandID)
{
    return table().HandleSelection(instance_, selection, commandID);
}

void ContextMenuInstance::postMenuCleanup()
{
    table().PostMenuCleanup(instance_);
}

OwnedDesc selectionOfPaths(const std::vector<std::string>& paths)
{
    OwnedDesc selection;
    if (QELAECreateList(0, selection.get()) != 0)
        return selection;
    for (const std::string& path : paths)
        QELAEPutPtr(selection.get(), kQELTypeFSRef, path.data(), path.size());
    return selection;
}

std::vector<MenuItem> readMenu(const QELAEDescList& list)
{
    std::vector<MenuItem> items;
    long count = 0;
    if (QELAECountItems(&list, &count) != 0)
        return items;
    for (long i = 1; i <= count; ++i) {
        OwnedDesc record;
        if (QELAEGetNthDesc(&list, i, nullptr, record.get()) != 0 || record.type() != kQELTypeAERecord)
            continue;
        MenuItem item;
        item.title = bytesOf(*record.get(), kQELMenuKeyTitle).value_or("");
        item.commandID = int32Of(*record.get(), kQELMenuKeyCommandID).value_or(0);
        item.attributes = int32Of(*record.get(), kQELMenuKeyAttributes).value_or(0);
        OwnedDesc submenu;
        if (QELAEGetKeyDesc(record.get(), kQELMenuKeySubmenu, submenu.get()) == 0)
            item.submenu = readMenu(*submenu.get());
        items.push_back(std::move(item));
    }
    return items;
}

std::string formatMenu(const std::vector<MenuItem>& items)
{
    if (items.empty())
        return "(no items)\n";
    std::string out;
    formatItems(items, "", out);
    return out;
}

} // namespace platform
