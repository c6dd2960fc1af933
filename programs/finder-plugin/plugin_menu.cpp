// The menu records and the plug-in's localized titles.
#include "programs/finder-plugin/plugin_menu.h"

#include "platform/pluginhost/owned_desc.h"
#include "programs/finder-plugin/plugin_commands.h"

#include <dlfcn.h>
#include <new>

namespace finderplugin {
namespace {

void check(QELError status)
{
    if (status != 0)
        throw std::bad_alloc();
}

} // namespace

platform::Localizer bundleLocalizer()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&bundleLocalizer), &info) == 0 || !info.dli_fname)
        return {};
    const std::string module = info.dli_fname;
    const size_t slash = module.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : module.substr(0, slash);
    return platform::Localizer(folder + "/Localizable.strings");
}

void addCommandToAEDescList(const std::string& title, std::int32_t commandID, std::int32_t attributes,
                            QELAEDescList& list)
{
    platform::OwnedDesc record;
    check(QELAECreateList(1, record.get()));
    check(QELAEPutKeyPtr(record.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, title.data(), title.size()));
    check(QELAEPutKeyPtr(record.get(), kQELMenuKeyCommandID, kQELTypeSInt32, &commandID, sizeof commandID));
    check(QELAEPutKeyPtr(record.get(), kQELMenuKeyAttributes, kQELTypeSInt32, &attributes, sizeof attributes));
    check(QELAEPutDesc(&list, record.get()));
}

void addSubmenu(const QELAEDescList& commands, QELAEDescList& hostList)
{
    platform::OwnedDesc record;
    const std::string title = kSubmenuTitle;
    check(QELAECreateList(1, record.get()));
    check(QELAEPutKeyPtr(record.get(), kQELMenuKeyTitle, kQELTypeUTF8Text, title.data(), title.size()));
    check(QELAEPutKeyDesc(record.get(), kQELMenuKeySubmenu, &commands));
    check(QELAEPutDesc(&hostList, record.get()));
}

long itemCount(const QELAEDescList& list)
{
    long count = 0;
    return QELAECountItems(&list, &count) == 0 ? count : 0;
}

} // namespace finderplugin
