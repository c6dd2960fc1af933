#include "imap/session/client_line.h"

#include <vector>

#include "QELproxy.h"
#include "imap/frame/match_value.h"

namespace QELProxy {

namespace {

constexpr size_t kMaxLoggedWord = 16;

bool sIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool sIsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

LiteralTail NonSynchronizingLiteralAtEnd(std::string_view line, uint32_t& count) noexcept
{
    count = 0;
    constexpr std::string_view kEnd = "+}\r\n";
    if (line.size() < kEnd.size() + 2 || line.substr(line.size() - kEnd.size()) != kEnd)
        return LiteralTail::None;
    const size_t digitsEnd = line.size() - kEnd.size();
    size_t digitsStart = digitsEnd;
    while (digitsStart > 0 && line[digitsStart - 1] >= '0' && line[digitsStart - 1] <= '9')
        --digitsStart;
    if (digitsStart == digitsEnd || digitsStart == 0 || line[digitsStart - 1] != '{')
        return LiteralTail::None;
    if (!ParseIMAPNumber(line.substr(digitsStart, digitsEnd - digitsStart), count))
        return LiteralTail::Refused;
    return LiteralTail::Count;
}

bool LineMayHoldCredential(const QELTrafficGuard& guard, std::string_view line)
{
    if (guard.sasl)
        return true;
    QELTrafficGuard copy = guard;
    QELTrafficGuardRestartLine(&copy, kQELProxyDirection_FromClient);
    std::vector<QELTrafficSpan> spans;
    QELTrafficGuardFeed(&copy, kQELProxyDirection_FromClient,
                        reinterpret_cast<const u8*>(line.data()), static_cast<u32>(line.size()),
                        &spans);
    const bool secret = !spans.empty() || copy.sasl || copy.literal;
    QELTrafficGuardReset(&copy); // the copy may hold the start of a password
    return secret;
}

std::string_view CommandWordOf(std::string_view line) noexcept
{
    size_t i = 0;
    while (i < line.size() && !sIsBlank(line[i]) && line[i] != '\r' && line[i] != '\n')
        ++i;
    while (i < line.size() && sIsBlank(line[i]))
        ++i;
    const size_t start = i;
    while (i < line.size() && i - start < kMaxLoggedWord && sIsLetter(line[i]))
        ++i;
    return line.substr(start, i - start);
}

} // namespace QELProxy
