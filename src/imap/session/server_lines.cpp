// Whole server lines with their literals.
#include "imap/session/server_lines.h"

#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/server_long_lines.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;

// The count between the braces of a literal announcement "{n}" CR LF; false
// when it passes 32 bits (the pattern allows any number of leading zeros).
bool sLiteralCount(std::string_view announcement, uint64_t& count)
{
    count = 0;
    bool digits = false;
    for (const char c : announcement) {
        if (c < '0' || c > '9') {
            if (digits)
                break;
            continue;
        }
        digits = true;
        count = count * 10 + static_cast<uint64_t>(c - '0');
        if (count > 0xFFFFFFFFull)
            return false;
    }
    return digits;
}

// The line pattern takes a brace that opens another ("{{22}") as text, so
// its literal group misses a line a client reads as ending in a literal
// announcement; the line's own last bytes decide.
std::string_view sTrailingAnnouncement(std::string_view line)
{
    if (line.size() < 5 || line.substr(line.size() - 3) != "}\r\n")
        return {};
    size_t at = line.size() - 3;
    while (at > 0 && line[at - 1] >= '0' && line[at - 1] <= '9')
        --at;
    if (at == line.size() - 3 || at == 0 || line[at - 1] != '{')
        return {};
    return line.substr(at - 1);
}

} // namespace

std::string_view ServerWindowBytes(IMAPProxy& session, uint64_t start, uint64_t end)
{
    const QELProxyData* window = session.server.ReadBuffer();
    if (end > window->dataLength)
        end = window->dataLength;
    if (start > end)
        start = end;
    const auto* data = reinterpret_cast<const char*>(window->buffer + window->dataOffset);
    return std::string_view(data + start, end - start);
}

namespace {

// `pieces`: whether a long stretch may be passed on in pieces, and then
// whether to the client.
bool sReadWithLiterals(IMAPProxy& session, const bool* pieces)
{
    QELProxyMailContext* mail = session.mailContext;
    QELProxyContext* header = &mail->header;
    for (;;) {
        if (pieces != nullptr && ReadServerLineHead(session, true) == ServerLineHead::Long)
            return PassLongServerLineRest(session, session.serverLineStart, *pieces);
        QELProxyMailMatch line{};
        QELProxyMailMatch literal{};
        QEL_THROW_IF_ERROR("ReadServerLineWithLiterals",
                           QELProxyMailMatchReadLine(mail, kServerSide, &gIMAPLineRegEx, 0,
                                                     "%0m%9m", &line, &literal));
        std::string_view announcement;
        if (literal.start >= 0 && literal.end > literal.start)
            announcement = AsStringView(literal);
        else if (line.start >= 0 && line.end > line.start)
            announcement = sTrailingAnnouncement(AsStringView(line));
        if (announcement.empty())
            return true;
        uint64_t count = 0;
        const bool parsed = sLiteralCount(announcement, count);
        if (!parsed || count > session.server.ReadBuffer()->maxBufferSize) {
            _qelProxyLogDebug(header, "server literal too large; ending the session");
            session.EndSession(kQELError_BufferTooSmall);
            return false;
        }
        const QELError err =
            QELProxyMailReadBuffer(header, kServerSide, static_cast<u32>(count), nullptr);
        if (err == kQELError_BufferTooSmall) {
            _qelProxyLogDebug(header, "server literal too large; ending the session");
            session.EndSession(kQELError_BufferTooSmall);
            return false;
        }
        QEL_THROW_IF_ERROR("ReadServerLineWithLiterals", err);
    }
}

} // namespace

bool ReadServerLineWithLiterals(IMAPProxy& session)
{
    return sReadWithLiterals(session, nullptr);
}

bool RelayServerLineWithLiterals(IMAPProxy& session, bool relay)
{
    return sReadWithLiterals(session, &relay);
}

} // namespace QELProxy
