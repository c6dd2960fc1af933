// Running each server-line step in its pattern form and its hand-coded form
// from the same cursor, and telling a documented difference between the two
// from a fault. Shared by the transcript test and the grammar's fuzz target.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/service/tuning_options.h"
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/grammar/proxy_matchers.h"

namespace imaptest {

// What one form of a step gave (its results as text, or "thrown <code>") and
// the cursor after it.
struct FormOutcome {
    std::string result;
    u64 cursor = 0;
    bool operator==(const FormOutcome&) const = default;
};

// One step in both forms. `documented` names the documented difference that
// explains a disagreement; null when the two must agree.
struct FormComparison {
    const char* step;
    FormOutcome byPattern;
    FormOutcome byHand;
    const char* documented;

    bool Agree() const { return byPattern == byHand; }
    bool Explained() const { return Agree() || documented != nullptr; }
};

inline void SetLessRegex(bool on)
{
    gQELProxyEsotericOptions.numbers[kQELProxyOption_LessRegex].store(on ? 1 : 0);
}

// The end, past its CR LF, of the line the cursor stands on (the data's end
// when no CR LF follows).
inline u64 LineEnd(const QELProxyData& window)
{
    const u8* data = window.buffer + window.dataOffset;
    for (u64 at = window.cursor; at + 1 < window.dataLength; ++at)
        if (data[at] == '\r' && data[at + 1] == '\n')
            return at + 2;
    return window.dataLength;
}

// Runs the steps from `from`. Each form starts there; `cursorOK` is cleared
// when any form leaves the cursor past `lineEnd` or the data. The option is
// left set (its default).
inline std::vector<FormComparison> CompareForms(QELProxy::IMAPServerConnection& server, u64 from,
                                                u64 lineEnd, bool& cursorOK)
{
    using namespace QELProxy;
    const auto form = [&](bool lessRegex, const std::function<std::string()>& step) {
        SetLessRegex(lessRegex);
        server.ReadBuffer()->cursor = from;
        FormOutcome outcome;
        try {
            outcome.result = step();
        } catch (const QELException& e) {
            outcome.result = "thrown " + std::to_string(e.code());
        }
        outcome.cursor = server.ReadBuffer()->cursor;
        if (outcome.cursor > lineEnd || outcome.cursor > server.ReadBuffer()->dataLength)
            cursorOK = false;
        return outcome;
    };
    std::vector<FormComparison> comparisons;
    comparisons.reserve(8);
    const auto both = [&](const char* step, const std::function<std::string()>& run) {
        comparisons.push_back({step, form(false, run), form(true, run), nullptr});
        return &comparisons.back();
    };

    FormComparison* c = both("MatchResponseTag", [&] {
        std::string tag;
        return MatchResponseTag(server, tag) ? tag : std::string("-");
    });
    if (c->byHand.result.find_first_of("\\\x7F") != std::string::npos)
        c->documented = "the hand-coded tag also takes backslashes and 0x7F";

    c = both("MatchResponseType", [&] {
        u32 count = 0;
        u32 number = 0;
        const EResponseType type = MatchResponseType(server, count, number);
        return std::to_string(type) + " " + std::to_string(count) + " " + std::to_string(number);
    });
    if (c->byPattern.result == "0 0 0" &&
        (c->byHand.result == "52 0 0" || c->byHand.result == "53 0 0"))
        c->documented = "the hand-coded kind also takes message number 0";
    else if (c->byPattern.result == "0 0 0" && c->byHand.result == "0 0 0")
        c->documented = "the hand-coded kind stops past a number that leads nowhere";

    c = both("MatchParenOrSpace", [&] {
        u8 paren = 0;
        return MatchParenOrSpace(server, paren) ? std::string(1, static_cast<char>(paren))
                                                : std::string("-");
    });
    if (c->byHand.result == "-" && c->byPattern == FormOutcome{" ", from})
        c->documented = "the pattern also matches nothing";

    both("MatchFetchCommandAttribute", [&] {
        u32 attribute = 0;
        u32 suffix = 0;
        bool structure = false;
        MatchFetchCommandAttribute(server, attribute, suffix, structure);
        return std::to_string(attribute) + " " + std::to_string(suffix) + (structure ? " S" : "");
    });

    c = both("MatchSearchResponse", [&] {
        std::vector<u32> numbers;
        if (!MatchSearchResponse(server, &numbers, nullptr))
            return std::string("-");
        std::string text;
        for (u32 n : numbers)
            text += std::to_string(n) + ",";
        return text;
    });
    if (c->byPattern.result == "-")
        c->documented = "the hand-coded search takes any rest of the line up to a 0";

    c = both("MatchToEndOfLine", [&] {
        std::string rest;
        return MatchToEndOfLine(server, rest) ? rest : std::string("-");
    });
    if (c->byPattern.result == "-")
        c->documented = "only the hand-coded end of line takes more than the CR LF";

    SetLessRegex(true);
    server.ReadBuffer()->cursor = from;
    return comparisons;
}

} // namespace imaptest
