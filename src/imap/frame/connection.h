// Views onto one side of the mail context: the IMAP4b proxy talks to each
// peer through one of these. A view owns nothing; copies act on the same
// buffers, so a copy can be bound into an end-of-scope action.
#pragma once

#include <cstdint>
#include <string>

#include "mailproxy/common/mail_context.h"

namespace QELProxy {

enum EProxyConnectionSide : uint32_t {
    kProxyConnectionSide_Client = 1,
    kProxyConnectionSide_Server = 2,
};

class ProxiedConnection {
public:
    ProxiedConnection(QELProxyMailContext& context, EProxyConnectionSide side) noexcept;
    ProxiedConnection(const ProxiedConnection&) = default;
    ProxiedConnection& operator=(const ProxiedConnection&) = default;
    virtual ~ProxiedConnection() = default;

    // Appends to this side's output buffer, which leaves whenever it fills.
    virtual void SendBytes(const unsigned char* bytes, unsigned long length);
    void Send(const std::string& text);
    // Writes out this side's pending output only.
    void Flush();
    QELError Flush_nothrow() noexcept;
    // Drops the bytes before this side's read cursor.
    void ConsumeReadBuffer() noexcept;

    // Matchers over the bytes already buffered at this side's cursor (the
    // IMAP grammar defines them).
    bool MatchStrI(const char* s);
    bool MatchAnyUInt32(unsigned int& value);

    QELProxyMailContext& MailContext() const noexcept { return *context_; }
    QELProxyData* ReadBuffer() const noexcept { return *readBuffer_; }
    EProxyConnectionSide Side() const noexcept { return side_; }
    uint8_t WriteDirection() const noexcept { return writeDirection_; }
    uint8_t ReadSide() const noexcept { return readSide_; }
    QELProxyMailOutputBuffer& OutputBuffer() const noexcept { return *output_; }

private:
    QELProxyMailContext* context_;
    QELProxyData** readBuffer_; // the window may be replaced while it grows
    QELProxyMailOutputBuffer* output_;
    EProxyConnectionSide side_;
    uint8_t writeDirection_;
    uint8_t readSide_;
};

class IMAPConnection : public ProxiedConnection {
public:
    IMAPConnection(QELProxyMailContext& context, EProxyConnectionSide side) noexcept
        : ProxiedConnection(context, side)
    {
    }

    // The IMAP grammar's hand-coded matchers over the buffered bytes.
    bool MatchCommandTag(std::string& tag);
    bool MatchLiteral(QELProxyMailMatch& match);
    bool MatchNString(QELProxyMailMatch& match, bool& quoted, bool& literal);
    bool MatchSpaceNString(QELProxyMailMatch& match, bool& quoted, bool& literal);
    bool MatchAString(QELProxyMailMatch& match, bool& quoted, bool& literal);
    bool MatchSpaceAString(QELProxyMailMatch& match, bool& quoted, bool& literal);
    bool MatchDateTime(QELProxyMailMatch& match);
    bool MatchSpaceDateTime(QELProxyMailMatch& match);
    bool MatchFlagList(QELProxyMailMatch& match);
    bool MatchSpaceFlagList(QELProxyMailMatch& match);
    bool MatchBalancedParens(QELProxyMailMatch& match);
    // Reads from the host until a whole line follows the cursor, which stays.
    void BufferLine();
};

class IMAPServerConnection : public IMAPConnection {
public:
    explicit IMAPServerConnection(QELProxyMailContext& context) noexcept
        : IMAPConnection(context, kProxyConnectionSide_Server)
    {
    }
};

// The client side adds the back-off that slows a client which keeps sending
// bad commands: ten free BAD replies per connection, then a pause before each
// that grows by a tenth up to six seconds.
class IMAPClientConnection : public IMAPConnection {
public:
    static constexpr uint32_t kFreeBADResponses = 10;
    static constexpr uint32_t kFirstBADDelayMs = 1000;
    static constexpr uint32_t kMaxBADDelayMs = 6000;

    explicit IMAPClientConnection(QELProxyMailContext& context) noexcept
        : IMAPConnection(context, kProxyConnectionSide_Client)
    {
    }

    // Called right before every BAD reply the proxy itself sends.
    void DelayBADResponse();
    // After a command completed with OK: a running delay starts over at 1 s.
    void DecreaseBADResponseDelay() noexcept;

    uint32_t BADResponseDelay() const noexcept { return badDelayMs_; }
    uint32_t FreeBADResponses() const noexcept { return freeBADs_; }

private:
    uint32_t badDelayMs_ = 0;
    uint32_t freeBADs_ = kFreeBADResponses;
};

// Where the back-off sleeps; tests replace it so that none of them sleeps.
using BADResponseSleepProc = void (*)(unsigned seconds);
BADResponseSleepProc SetBADResponseSleeper(BADResponseSleepProc sleeper) noexcept;

} // namespace QELProxy
