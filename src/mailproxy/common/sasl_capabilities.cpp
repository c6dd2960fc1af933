// Which SASL mechanisms a server offers: the names after a blank or '=' in
// the parameters of its AUTH capability.
#include <string_view>

#include "QELproxy.h"
#include "core/buffers/pattern_match.h"
#include "core/entry_guard.h"
#include "core/text/buffer_compare.h"
#include "mailproxy/common/mail_patterns.h"

namespace {

using namespace std::string_view_literals;

struct Flag {
    std::string_view name;
    u8* flag;
};

// Equal length and equal bytes, ignoring ASCII case.
bool sSameName(const u8* word, u32 length, std::string_view name)
{
    return buffcasecmp(word, length, name.data(), static_cast<u32>(name.size())) == 0;
}

QELError sParse(QELProxyContextRef context, const u8* text, u32 length, const Flag (&flags)[5])
{
    for (u32 at = 0;;) {
        QELProxyMailMatch word{};
        const QELError err = QELProxyRegMatchBuffer(context, text, length, at,
                                                    QELProxyMailSASLParameterRegEx(), 0, "%1m",
                                                    &word);
        if (err == kQELError_MatchNotFound)
            return kQELError_NoErr;
        if (err != kQELError_NoErr)
            return err;
        for (const Flag& flag : flags)
            if (flag.flag != nullptr &&
                sSameName(text + word.start, static_cast<u32>(word.end - word.start), flag.name))
                *flag.flag = 1;
        at = static_cast<u32>(word.end); // every match takes two bytes at least
    }
}

} // namespace

QELError QELProxyMailParseSASLData(QELProxyContextRef context, const u8* text, u32 length,
                                   u8* login, u8* plain, u8* cramMD5, u8* ntlm, u8* msn)
{
    if (text == nullptr)
        return kQELError_BadParameters;
    const Flag flags[5] = {
        {"LOGIN"sv, login}, {"PLAIN"sv, plain}, {"CRAM-MD5"sv, cramMD5}, {"NTLM"sv, ntlm},
        {"MSN"sv, msn}};
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sParse(context, text, length, flags); });
}
