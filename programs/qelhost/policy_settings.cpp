// Key files, the incoming policy, and the dispatch of outgoing rules.
#include "qelhost/policy_settings.h"

#include "qelhost/outgoing_rule.h"

namespace qelhost {

bool ApplyKeySetting(const Setting& setting, const std::string& folder,
                     std::vector<KeyFileEntry>& keys)
{
    KeyFileKind kind;
    if (setting.key == "openpgp")
        kind = KeyFileKind::OpenPGP;
    else if (setting.key == "smime-cert")
        kind = KeyFileKind::SMIMECertificate;
    else if (setting.key == "smime-key")
        kind = KeyFileKind::SMIMEKey;
    else
        return false;
    keys.push_back({kind, ResolvePath(setting, folder)});
    return true;
}

bool ApplyOutgoingSetting(const Setting& setting, std::vector<OutgoingRule>& rules,
                          ConfigDiagnostics& diag)
{
    if (setting.key != "rule")
        return false;
    if (auto rule = ParseOutgoingRule(setting, diag))
        rules.push_back(std::move(*rule));
    return true;
}

bool ApplyIncomingSetting(const Setting& setting, IncomingPolicy& incoming,
                          ConfigDiagnostics& diag)
{
    if (setting.key == "decrypt") {
        incoming.decrypt = ParseYesNo(setting, diag).value_or(incoming.decrypt);
    } else if (setting.key == "annotation-level") {
        incoming.annotationLevel =
            ParseNumber(setting, 0, 3, diag).value_or(incoming.annotationLevel);
    } else if (setting.key == "dont-cache") {
        incoming.dontCache = ParseYesNo(setting, diag).value_or(incoming.dontCache);
    } else {
        return false;
    }
    return true;
}

bool IsListKey(const std::string& key)
{
    return key == "openpgp" || key == "smime-cert" || key == "smime-key" || key == "rule" ||
           key == "sent-folder";
}

} // namespace qelhost
