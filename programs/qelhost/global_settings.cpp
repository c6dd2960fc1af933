// The global keys: log level, tuning string, journal path, limits and times,
// the message cache's size,
// state folder, store-and-proxy, passphrase and cookie files.
#include "qelhost/global_settings.h"

namespace qelhost {
namespace {

constexpr u32 kMaxSeconds = 86400;

bool sApplyNumber(const Setting& setting, GlobalConfig& global, ConfigDiagnostics& diag)
{
    if (setting.key == "log-level") {
        if (auto level = ParseNumber(setting, 0, 4, diag))
            global.logLevel = static_cast<u8>(*level);
    } else if (setting.key == "max-connections") {
        if (auto count = ParseNumber(setting, 1, 100000, diag))
            global.maxConnections = *count;
    } else if (setting.key == "io-timeout") {
        if (auto seconds = ParseNumber(setting, 1, kMaxSeconds, diag))
            global.ioTimeoutSeconds = *seconds;
    } else if (setting.key == "stress-io-timeout") {
        if (auto seconds = ParseNumber(setting, 1, kMaxSeconds, diag))
            global.stressIoTimeoutSeconds = *seconds;
    } else if (setting.key == "min-data-rate") {
        if (auto rate = ParseNumber(setting, 0, 1u << 30, diag))
            global.minDataRate = *rate;
    } else if (setting.key == "message-cache-size") {
        if (auto bytes = ParseNumber(setting, 65536, 0xFFFFFFFFu, diag))
            global.messageCacheSize = *bytes;
    } else if (setting.key == "shutdown-grace") {
        if (auto seconds = ParseNumber(setting, 0, kMaxSeconds, diag))
            global.shutdownGraceSeconds = *seconds;
    } else {
        return false;
    }
    return true;
}

bool sApplyPath(const Setting& setting, const std::string& folder, GlobalConfig& global)
{
    PathSetting* target = nullptr;
    if (setting.key == "debug-journal")
        target = &global.debugJournal;
    else if (setting.key == "state-dir")
        target = &global.stateDir;
    else if (setting.key == "passphrase-file")
        target = &global.passphraseFile;
    else if (setting.key == "cookie-file")
        target = &global.cookieFile;
    if (target == nullptr)
        return false;
    *target = ResolvePath(setting, folder);
    return true;
}

} // namespace

bool ApplyGlobalSetting(const Setting& setting, const std::string& folder, GlobalConfig& global,
                        ConfigDiagnostics& diag)
{
    if (sApplyNumber(setting, global, diag) || sApplyPath(setting, folder, global))
        return true;
    if (setting.key == "tuning") {
        global.tuning = setting.value;
        global.tuningLine = setting.line;
    } else if (setting.key == "store-and-proxy") {
        if (auto flag = ParseYesNo(setting, diag))
            global.storeAndProxy = *flag;
    } else {
        return false;
    }
    return true;
}

} // namespace qelhost
