// Reading the [stored] section.
#include "qelhost/stored_settings.h"

namespace qelhost {
namespace {

// The lead bytes and continuations of UTF-8; the library checks the rest
// when qelhost hands it the names.
bool sValidUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (extra > 0 && i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

bool ApplyStoredSetting(const Setting& setting, StoredPolicy& stored, ConfigDiagnostics& diag)
{
    if (setting.key == "sent-folder") {
        if (!sValidUTF8(setting.value))
            diag.error(setting.line, "sent-folder: not UTF-8");
        else
            stored.sentFolders.push_back(setting.value);
    } else if (setting.key == "action") {
        stored.actionLine = setting.line;
        stored.action = ParseWord<RuleAction>(setting,
                                              {{"plain", RuleAction::Plain},
                                               {"encrypt", RuleAction::Encrypt},
                                               {"sign", RuleAction::Sign},
                                               {"encrypt+sign", RuleAction::EncryptSign},
                                               {"block", RuleAction::Block}},
                                              diag)
                            .value_or(stored.action);
    } else if (setting.key == "format") {
        stored.format = ParseWord<RuleFormat>(setting,
                                              {{"openpgp-mime", RuleFormat::OpenPGPMIME},
                                               {"smime", RuleFormat::SMIME},
                                               {"partitioned", RuleFormat::Partitioned}},
                                              diag)
                            .value_or(stored.format);
    } else if (setting.key == "key") {
        stored.key = setting.value;
        stored.keyLine = setting.line;
    } else if (setting.key == "refusal-text") {
        stored.refusalText = setting.value;
    } else if (setting.key == "refusal-reply") {
        stored.refusalIsNO =
            ParseWord<bool>(setting, {{"no", true}, {"bad", false}}, diag).value_or(true);
    } else if (setting.key == "passthru-on-failure") {
        stored.passthruOnFailure = ParseYesNo(setting, diag).value_or(false);
    } else {
        return false;
    }
    return true;
}

void FinishStored(const StoredPolicy& stored, ConfigDiagnostics& diag)
{
    if (stored.sentFolders.empty())
        diag.error(stored.line, "[stored] needs at least one sent-folder");
    const int actionLine = stored.actionLine != 0 ? stored.actionLine : stored.line;
    if (stored.action == RuleAction::Block && stored.refusalText.empty())
        diag.error(actionLine, "action: block needs refusal-text");
    if ((stored.encrypts() || stored.signs()) && stored.key.empty())
        diag.error(actionLine, "action: encrypting and signing need key = ADDRESS");
}

} // namespace qelhost
