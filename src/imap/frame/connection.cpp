#include "imap/frame/connection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_output.h"

namespace QELProxy {

namespace {

void sSleepSeconds(unsigned seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::atomic<BADResponseSleepProc> gSleeper{sSleepSeconds};

} // namespace

BADResponseSleepProc SetBADResponseSleeper(BADResponseSleepProc sleeper) noexcept
{
    return gSleeper.exchange(sleeper != nullptr ? sleeper : sSleepSeconds);
}

ProxiedConnection::ProxiedConnection(QELProxyMailContext& context,
                                     EProxyConnectionSide side) noexcept
    : context_(&context), side_(side)
{
    const bool client = side == kProxyConnectionSide_Client;
    readBuffer_ = client ? &context.clientData : &context.serverData;
    output_ = client ? &context.clientOutput : &context.serverOutput;
    writeDirection_ = client ? kQELProxyDirection_ToClient : kQELProxyDirection_ToServer;
    readSide_ = client ? 1 : 3;
}

void ProxiedConnection::SendBytes(const unsigned char* bytes, unsigned long length)
{
    // The mail layer takes 32-bit lengths; larger sends go in pieces.
    while (length > 0) {
        const u32 piece = length > 0x40000000ul ? 0x40000000u : static_cast<u32>(length);
        QEL_THROW_IF_ERROR("SendBytes",
                           QELProxyMailSendBufferNoFlush(context_, writeDirection_, bytes, piece));
        bytes += piece;
        length -= piece;
    }
}

void ProxiedConnection::Send(const std::string& text)
{
    SendBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void ProxiedConnection::Flush()
{
    QEL_THROW_IF_ERROR("Flush", Flush_nothrow());
}

QELError ProxiedConnection::Flush_nothrow() noexcept
{
    const bool client = side_ == kProxyConnectionSide_Client;
    return QELProxyMailFlushOutputBuffers(context_, client ? 1 : 0, client ? 0 : 1);
}

void ProxiedConnection::ConsumeReadBuffer() noexcept
{
    QELProxyMailConsumeReadBuffer(context_, readSide_);
}

void IMAPClientConnection::DelayBADResponse()
{
    if (freeBADs_ != 0) {
        --freeBADs_;
        return;
    }
    if (badDelayMs_ == 0)
        badDelayMs_ = kFirstBADDelayMs;
    const unsigned seconds = badDelayMs_ / 1000;
    _qelProxyLogDebug(&MailContext().header, "Delaying BAD response by %d seconds",
                      static_cast<int>(seconds));
    gSleeper.load()(seconds);
    const auto next = static_cast<uint32_t>(static_cast<double>(badDelayMs_) * 1.1);
    badDelayMs_ = next > kMaxBADDelayMs ? kMaxBADDelayMs : next;
}

void IMAPClientConnection::DecreaseBADResponseDelay() noexcept
{
    if (badDelayMs_ != 0)
        badDelayMs_ = kFirstBADDelayMs;
}

} // namespace QELProxy
