// Running one IMAP grammar pattern over a text as the line readers do
// (bounded start and end, "^" at the start) and reading its groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "imap/grammar/imap_patterns.h"

namespace imaptest {

// The pattern of the set named `name`; null for a name it does not have.
inline const QELProxy::IMAPPattern* FindPattern(std::string_view name)
{
    for (const QELProxy::IMAPPattern& pattern : QELProxy::IMAPPatterns())
        if (name == pattern.name)
            return &pattern;
    return nullptr;
}

// The pairs of one match, or nothing when the pattern does not match.
struct Groups {
    std::string input;
    std::vector<QELRegMatch> pairs;

    bool TookPart(u32 group) const { return group < pairs.size() && pairs[group].start >= 0; }
    // The group's text; "<unset>" when it took no part.
    std::string Text(u32 group) const
    {
        if (!TookPart(group))
            return "<unset>";
        return input.substr(static_cast<size_t>(pairs[group].start),
                            static_cast<size_t>(pairs[group].end - pairs[group].start));
    }
    // What a "%Ni" item hands out: the first group from `from` that took part, 0 for none.
    u32 FirstFrom(u32 from) const
    {
        for (u32 group = from; group < pairs.size(); ++group)
            if (TookPart(group))
                return group;
        return 0;
    }
};

// Matches `regex` over the whole of `input`; the engine's error is stored in
// `error` when given.
inline std::optional<Groups> Run(const QELRegEx& regex, std::string_view input,
                                 QELError* error = nullptr)
{
    Groups groups{std::string(input), std::vector<QELRegMatch>(regex.nsub + 1)};
    groups.pairs[0] = {0, static_cast<i64>(input.size())};
    const QELError err = QELRegExec(&regex, groups.input.data(), regex.nsub + 1,
                                    groups.pairs.data(), kQELReg_StartEnd);
    if (error != nullptr)
        *error = err;
    if (err != kQELError_NoErr)
        return std::nullopt;
    return groups;
}

} // namespace imaptest
