// What a file manager does with a contextual-menu plug-in, for the cmhost
// harness and the tests: load the module with dlopen, make an instance
// through its factory, query the interface, build a selection of files,
// ask for the menu and read it back, run a command, release.
#pragma once

#include "platform/pluginhost/owned_desc.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MenuItem {
    std::string title;
    std::int32_t commandID = 0;
    std::int32_t attributes = 0;
    std::optional<std::vector<MenuItem>> submenu;

    bool operator==(const MenuItem&) const = default;
};

using ExamineContextImp = QELError (*)(void*, const QELAEDesc*, QELAEDescList*);
using HandleSelectionImp = QELError (*)(void*, QELAEDesc*, std::int32_t);

// The module and its three exported symbols; closed at the end.
class ContextMenuModule {
public:
    // None with `error` set when it cannot be loaded or lacks a symbol.
    static std::unique_ptr<ContextMenuModule> load(const std::string& path, std::string& error);
    ~ContextMenuModule();
    ContextMenuModule(const ContextMenuModule&) = delete;
    ContextMenuModule& operator=(const ContextMenuModule&) = delete;

    QELPlugInFactoryFunction factory = nullptr;
    ExamineContextImp examineContextImp = nullptr;
    HandleSelectionImp handleSelectionImp = nullptr;

private:
    explicit ContextMenuModule(void* handle) : handle_(handle) {}
    void* handle_;
};

// One instance: made by the factory for the contextual-menu type, queried
// for the contextual-menu interface (the factory's reference is then given
// back), released at the end.
class ContextMenuInstance {
public:
    static std::unique_ptr<ContextMenuInstance> create(const ContextMenuModule& module, std::string& error);
    ~ContextMenuInstance();
    ContextMenuInstance(const ContextMenuInstance&) = delete;
    ContextMenuInstance& operator=(const ContextMenuInstance&) = delete;

    void* instance() const { return instance_; }
    const QELContextualMenuInterface& table() const { return **static_cast<QELContextualMenuInterface**>(instance_); }

    // ExamineContext on a selection; the items the plug-in appended to an
    // empty command list. `status` receives its answer.
    std::vector<MenuItem> examine(const QELAEDesc* selection, QELError& status);
    QELError handle(QELAEDesc* selection, std::int32_t commandID);
    void postMenuCleanup();

private:
    explicit ContextMenuInstance(void* instance) : instance_(instance) {}
    void* instance_;
};

// A selection as the file manager gives it: a list of file references.
OwnedDesc selectionOfPaths(const std::vector<std::string>& paths);
// The menu items of a command list (records of title, ID, attributes and
// an optional submenu); items that are not such records are left out.
std::vector<MenuItem> readMenu(const QELAEDescList& list);
// One line an item: `ID ATTRIBUTES "TITLE"`, a submenu's items indented
// by two blanks under its line; "(no items)" for none.
std::string formatMenu(const std::vector<MenuItem>& items);

} // namespace platform
