// Server lines past the line bound, read in pieces.
#include "imap/session/server_long_lines.h"

#include <cstring>
#include <string_view>

#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_read_step.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;
// A mailbox holds at most 2^24 messages, so a longer list of UIDs can never
// be the one the shadow takes: collecting stops one past that.
constexpr size_t kMaxCollectedNumbers = 16777216 + 1;

QELProxyData& sWindow(IMAPProxy& session)
{
    return *session.server.ReadBuffer();
}

const u8* sData(const QELProxyData& window)
{
    return window.buffer + window.dataOffset;
}

void sReadMore(IMAPProxy& session, const char* where = "ReadLongServerLine")
{
    QEL_THROW_IF_ERROR(where, QELProxyMailReadStep(session.mailContext, kServerSide));
}

// Sends the window's bytes [from, to) on when `relay`, then drops everything
// before `to`, which becomes the cursor at offset 0.
void sPass(IMAPProxy& session, u64 from, u64 to, bool relay)
{
    QELProxyData& window = sWindow(session);
    if (relay && to > from)
        session.client.SendBytes(sData(window) + from, to - from);
    window.cursor = to;
    QELProxyDataDeleteToCursor(&window);
}

// Hands the line's bytes from the cursor up to its CR LF to `take`, piece by
// piece, and passes them (with the CR LF) on; the cursor ends past the CR LF.
// A CR that ends a piece stays for the next read, which may bring its LF.
template <class Take>
void sReadPieces(IMAPProxy& session, bool relay, Take&& take)
{
    u64 from = sWindow(session).cursor;
    for (;;) {
        QELProxyData& window = sWindow(session);
        const i64 at = QELProxyMailFindLineEnd(&window, from);
        if (at >= 0) {
            const u64 end = static_cast<u64>(at);
            take(sData(window) + window.cursor, end - window.cursor);
            sPass(session, window.cursor, end + 2, relay);
            return;
        }
        const u64 length = window.dataLength;
        const u64 keep = length > window.cursor && sData(window)[length - 1] == '\r' ? 1 : 0;
        take(sData(window) + window.cursor, length - keep - window.cursor);
        sPass(session, window.cursor, length - keep, relay);
        from = 0;
        sReadMore(session);
    }
}

// Passes `count` bytes of a literal on, piece by piece.
void sPassCounted(IMAPProxy& session, u64 count, bool relay)
{
    for (;;) {
        QELProxyData& window = sWindow(session);
        const u64 available = window.dataLength - window.cursor;
        const u64 now = available < count ? available : count;
        sPass(session, window.cursor, window.cursor + now, relay);
        count -= now;
        if (count == 0)
            return;
        sReadMore(session);
    }
}

// Whether the bytes seen so far end in a literal announcement "{n}", and its
// count. Only the bytes after the last "{" of each piece are looked at.
class LiteralTail {
public:
    void Feed(const u8* bytes, u64 length)
    {
        const void* brace = length == 0 ? nullptr : memrchr(bytes, '{', length);
        u64 at = 0;
        if (brace != nullptr) {
            state_ = kOpen;
            count_ = 0;
            digits_ = false;
            tooLarge_ = false;
            at = static_cast<u64>(static_cast<const u8*>(brace) - bytes) + 1;
        }
        for (; at < length && state_ != kNone; ++at)
            Step(bytes[at]);
    }
    // True when the line ends in an announcement.
    bool Announced() const { return state_ == kClosed; }
    // False when the count passes 32 bits.
    bool Count(u64& count) const
    {
        count = count_;
        return !tooLarge_;
    }

private:
    void Step(u8 c)
    {
        if (state_ == kOpen && c >= '0' && c <= '9') {
            digits_ = true;
            count_ = count_ * 10 + static_cast<u64>(c - '0');
            if (count_ > 0xFFFFFFFFull) {
                tooLarge_ = true;
                count_ = 0xFFFFFFFFull; // leading zeros aside, no longer a count
            }
        } else if (state_ == kOpen && c == '}' && digits_) {
            state_ = kClosed;
        } else {
            state_ = kNone;
        }
    }

    enum State { kNone, kOpen, kClosed };
    State state_ = kNone;
    u64 count_ = 0;
    bool digits_ = false;
    bool tooLarge_ = false;
};

// The numbers of a SEARCH answer as the hand-coded scan takes them: white
// space before each, up to the end or the first that is 0 or no number.
class SearchNumbers {
public:
    explicit SearchNumbers(std::vector<u32>* out) : out_(out) { }

    void Feed(const u8* bytes, u64 length)
    {
        if (out_ == nullptr)
            return;
        for (u64 at = 0; at < length && !stopped_; ++at) {
            const u8 c = bytes[at];
            if (c >= '0' && c <= '9') {
                value_ = value_ * 10 + static_cast<u64>(c - '0');
                digits_ = true;
                if (value_ > 0xFFFFFFFFull)
                    stopped_ = tooLarge_ = true;
                continue;
            }
            EndNumber();
            if (!IsSpace(c))
                stopped_ = true;
        }
    }
    // At the line's end: false when a number passed 32 bits.
    bool Finish()
    {
        if (out_ != nullptr && !stopped_)
            EndNumber();
        return !tooLarge_;
    }

private:
    static bool IsSpace(u8 c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }
    void EndNumber()
    {
        if (!digits_)
            return;
        if (value_ == 0)
            stopped_ = true;
        else if (out_->size() < kMaxCollectedNumbers)
            out_->push_back(static_cast<u32>(value_));
        value_ = 0;
        digits_ = false;
    }

    std::vector<u32>* out_;
    u64 value_ = 0;
    bool digits_ = false;
    bool stopped_ = false;
    bool tooLarge_ = false;
};

enum class LongKind { Refused, Search, Relayed };

bool sIs(std::string_view word, std::string_view expected)
{
    if (word.size() != expected.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != expected[i])
            return false;
    }
    return true;
}

std::string_view sWord(std::string_view text)
{
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '(' && text[end] != '\r')
        ++end;
    return text.substr(0, end);
}

// The kind of the line at the cursor, from its first bytes.
LongKind sKind(IMAPProxy& session)
{
    if (session.readingGreeting)
        return LongKind::Refused;
    const QELProxyData& window = sWindow(session);
    const u64 available = window.dataLength - window.cursor;
    const std::string_view head(reinterpret_cast<const char*>(sData(window) + window.cursor),
                                available < 64 ? available : 64);
    if (head.substr(0, 2) != "* ")
        return LongKind::Refused;
    std::string_view rest = head.substr(2);
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        const std::string_view word =
            sWord(digits < rest.size() ? rest.substr(digits + 1) : std::string_view());
        for (const char* counted : {"FETCH", "EXISTS", "RECENT", "EXPUNGE"})
            if (sIs(word, counted))
                return LongKind::Refused;
        return LongKind::Relayed;
    }
    const std::string_view word = sWord(rest);
    if (sIs(word, "SEARCH"))
        return LongKind::Search;
    for (const char* rewritten : {"OK", "NO", "BAD", "BYE", "PREAUTH", "CAPABILITY"})
        if (sIs(word, rewritten))
            return LongKind::Refused;
    return LongKind::Relayed;
}

void sReadSearch(IMAPProxy& session, bool relay)
{
    std::vector<u32>* out = session.collectSEARCHResults != 0 ? &session.searchResults : nullptr;
    if (out != nullptr)
        out->clear();
    const QELProxyData& window = sWindow(session);
    sPass(session, window.cursor, window.cursor + std::strlen("* SEARCH"), relay);
    SearchNumbers numbers(out);
    sReadPieces(session, relay,
                [&numbers](const u8* bytes, u64 length) { numbers.Feed(bytes, length); });
    if (!numbers.Finish()) {
        // The client judges the answer it got whole; the proxy learns
        // nothing from it.
        _qelProxyLogDebug(&session.mailContext->header,
                          "protocol error: SEARCH number above 4294967295");
        out->clear();
    }
}

// False when a literal's count cannot be honoured: the session has ended.
bool sRelayWithLiterals(IMAPProxy& session, bool relay)
{
    for (;;) {
        LiteralTail tail;
        sReadPieces(session, relay,
                    [&tail](const u8* bytes, u64 length) { tail.Feed(bytes, length); });
        if (!tail.Announced())
            return true;
        u64 count = 0;
        if (!tail.Count(count) || count > sWindow(session).maxBufferSize) {
            _qelProxyLogDebug(&session.mailContext->header,
                              "server literal too large; ending the session");
            session.EndSession(kQELError_BufferTooSmall);
            return false;
        }
        sPassCounted(session, count, relay);
    }
}

} // namespace

ServerLineHead ReadServerLineHead(IMAPProxy& session, bool wait)
{
    u64 from = sWindow(session).cursor;
    for (;;) {
        QELProxyData& window = sWindow(session);
        if (QELProxyMailFindLineEnd(&window, from) >= 0)
            return ServerLineHead::Whole;
        // The mail layer refuses such a line at once, so the kinds read in
        // pieces are told apart before it would.
        if (window.dataLength - window.cursor > kQELProxyMailMaxLineLength + 1)
            return ServerLineHead::Long;
        if (!wait)
            return ServerLineHead::None;
        from = window.dataLength > window.cursor ? window.dataLength - 1 : window.dataLength;
        sReadMore(session, "ReadUntilTaggedReply");
    }
}

bool ReadLongServerLine(IMAPProxy& session, bool relay)
{
    const LongKind kind = sKind(session);
    if (kind == LongKind::Refused)
        return false;
    _qelProxyLogDebug(&session.mailContext->header, "reading a long server line in pieces");
    if (kind == LongKind::Search)
        sReadSearch(session, relay && session.relaySEARCHResponses != 0);
    else
        sRelayWithLiterals(session, relay);
    return true;
}

bool PassLongServerLineRest(IMAPProxy& session, uint64_t lineStart, bool relay)
{
    _qelProxyLogDebug(&session.mailContext->header, "reading a long server line in pieces");
    session.serverLineInPieces = true;
    sPass(session, lineStart, sWindow(session).cursor, relay);
    return sRelayWithLiterals(session, relay);
}

} // namespace QELProxy
