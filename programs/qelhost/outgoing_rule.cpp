// Reading an outgoing rule: its recipient pattern, action and options, and
// the checks that keep a rule meaningful (a signer exactly for signing rules,
// a missing-key answer only for encrypting ones).
#include "qelhost/outgoing_rule.h"

#include <algorithm>
#include <set>

namespace qelhost {
namespace {

struct RuleText {
    std::vector<std::string> words;
    std::optional<std::string> text; // after "text="
};

RuleText sSplit(const std::string& value)
{
    RuleText parts;
    size_t at = 0;
    while (at < value.size()) {
        const size_t start = value.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        if (value.compare(start, 5, "text=") == 0) {
            parts.text = value.substr(start + 5);
            break;
        }
        const size_t end = std::min(value.find_first_of(" \t", start), value.size());
        parts.words.push_back(value.substr(start, end - start));
        at = end;
    }
    return parts;
}

// "*", "@domain" or "local@domain".
bool sValidPattern(const std::string& pattern)
{
    if (pattern == "*")
        return true;
    const size_t at = pattern.find('@');
    return at != std::string::npos && pattern.find('@', at + 1) == std::string::npos &&
           at + 1 < pattern.size();
}

class RuleReader {
public:
    RuleReader(const Setting& setting, ConfigDiagnostics& diag) : setting_(setting), diag_(diag)
    {
        rule_.line = setting.line;
    }

    std::optional<OutgoingRule> read()
    {
        RuleText parts = sSplit(setting_.value);
        if (parts.words.size() < 2)
            return fail("expected PATTERN ACTION [options]");
        rule_.pattern = parts.words[0];
        if (!sValidPattern(rule_.pattern))
            return fail("'" + rule_.pattern + "' is not an address, @domain or *");
        if (!readAction(parts.words[1]))
            return std::nullopt;
        for (size_t i = 2; i < parts.words.size(); ++i)
            if (!readOption(parts.words[i]))
                return std::nullopt;
        if (parts.text) {
            if (parts.text->empty())
                return fail("text= needs a text");
            rule_.refusalText = *parts.text;
        }
        return check(parts.text.has_value());
    }

private:
    std::optional<OutgoingRule> fail(const std::string& reason)
    {
        refuse(reason);
        return std::nullopt;
    }

    bool refuse(const std::string& reason)
    {
        diag_.error(setting_.line, "rule: " + reason);
        return false;
    }

    bool readAction(const std::string& word)
    {
        Setting action{"rule action", word, setting_.line};
        auto value = ParseWord<RuleAction>(action,
                                           {{"encrypt", RuleAction::Encrypt},
                                            {"sign", RuleAction::Sign},
                                            {"encrypt+sign", RuleAction::EncryptSign},
                                            {"plain", RuleAction::Plain},
                                            {"block", RuleAction::Block}},
                                           diag_);
        rule_.action = value.value_or(RuleAction::Plain);
        return value.has_value();
    }

    bool readOption(const std::string& word)
    {
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        Setting option{"rule " + name, equals == std::string::npos ? "" : word.substr(equals + 1),
                       setting_.line};
        if (!seen_.insert(name).second)
            return refuse(name + " given twice");
        if (name == "format") {
            auto format = ParseWord<RuleFormat>(option,
                                                {{"openpgp-mime", RuleFormat::OpenPGPMIME},
                                                 {"smime", RuleFormat::SMIME},
                                                 {"partitioned", RuleFormat::Partitioned}},
                                                diag_);
            rule_.format = format.value_or(rule_.format);
            return format.has_value();
        }
        if (name == "missing-key") {
            auto missing = ParseWord<MissingKey>(option,
                                                 {{"plain", MissingKey::Plain},
                                                  {"temporary", MissingKey::RefuseTemporary},
                                                  {"permanent", MissingKey::RefusePermanent}},
                                                 diag_);
            rule_.missingKey = missing.value_or(rule_.missingKey);
            return missing.has_value();
        }
        if (name == "signer" && !option.value.empty()) {
            rule_.signer = option.value;
            return true;
        }
        return refuse("unknown option '" + word + "'");
    }

    std::optional<OutgoingRule> check(bool hasText)
    {
        const bool crypto = rule_.signs() || rule_.encrypts();
        if (rule_.signs() && rule_.signer.empty())
            return fail("a signing rule needs signer=ADDRESS");
        if (!rule_.signs() && !rule_.signer.empty())
            return fail("signer= applies only to signing rules");
        if (seen_.count("format") != 0 && !crypto)
            return fail("format= applies only to encrypting or signing rules");
        if (seen_.count("missing-key") != 0 && !rule_.encrypts())
            return fail("missing-key= applies only to encrypting rules");
        const bool refuses = rule_.action == RuleAction::Block ||
                             (rule_.encrypts() && rule_.missingKey != MissingKey::Plain);
        if (hasText && !refuses)
            return fail("text= applies only to rules that can refuse a message");
        return rule_;
    }

    const Setting& setting_;
    ConfigDiagnostics& diag_;
    OutgoingRule rule_;
    std::set<std::string> seen_;
};

} // namespace

std::optional<OutgoingRule> ParseOutgoingRule(const Setting& setting, ConfigDiagnostics& diag)
{
    return RuleReader(setting, diag).read();
}

} // namespace qelhost
