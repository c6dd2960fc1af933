// The name tables, with the exact names and order the checker watches.
#include "programs/installcheck/name_tables.h"

namespace {

InstallerNameTables makeTables()
{
    const std::vector<std::string> product = {"QEL",           "qel",           "QELadmin",   "QEL Tesserand",
                                              "QELservice",    "qeldisk",       "QELnetService", "QELsyncEngine",
                                              "QEL Engine",    "QELdiskEngine", "qel-agent"};
    const std::vector<std::string> chat = {"iChat", "iChatAgent"};
    const std::vector<std::string> entourage = {"Entourage", "Microsoft Entourage"};
    const std::vector<std::string> mozilla = {"mozilla-bin"};
    const std::vector<std::string> thunderbird = {"thunderbird-bin"};

    InstallerNameTables tables;
    tables.sUnmappedNames = {"Mail", "Eudora", "Mailsmith", "PowerMail", "AIM", "Adium", "Fire", "Proteus"};

    auto map = ZKIProcessNameMap::nameMap();
    map->addRootName("QEL", product);
    map->addRootName("iChat", chat);
    map->addRootName("Microsoft Entourage", entourage);
    map->addRootName("Mozilla", mozilla);
    map->addRootName("Thunderbird", thunderbird);
    tables.sDisplayNameMap = map;

    tables.sAppNamesToPrune = {"QEL", "iChat"};

    tables.sTermOrderList = chat;
    tables.sTermOrderList.insert(tables.sTermOrderList.end(), product.begin(), product.end());

    tables.sAppNameHitList = tables.sUnmappedNames;
    for (const auto* group : {&product, &chat, &entourage, &mozilla, &thunderbird})
        tables.sAppNameHitList.insert(tables.sAppNameHitList.end(), group->begin(), group->end());
    return tables;
}

} // namespace

const InstallerNameTables& installerNameTables()
{
    static const InstallerNameTables tables = makeTables();
    return tables;
}
