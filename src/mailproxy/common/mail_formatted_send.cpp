// Formatted sends: the core's format walker writes the text pieces and the
// raw bytes of every buffer conversion into one block, zeroed before it is
// freed, which leaves through the output buffers.
#include "mailproxy/common/mail_formatted_send.h"

#include <cstring>
#include <new>

#include "core/log/log_format.h"
#include "core/text/wiping_allocator.h"
#include "mailproxy/common/mail_output.h"

namespace {

// Collects what the walker hands over, in order.
class BlockSink final : public QELFormatSink {
public:
    explicit BlockSink(QELWipedBytes& block) : fBlock(block) {}
    QELError Text(std::string_view text) override
    {
        fBlock.insert(fBlock.end(), text.begin(), text.end());
        return kQELError_NoErr;
    }
    // %#b is sent raw like %b: the hexadecimal form is for logs only.
    QELError Buffer(const u8* bytes, u32 length, bool /*grouped*/) override
    {
        if (bytes == nullptr && length != 0)
            return kQELError_BadParameters;
        if (length != 0)
            fBlock.insert(fBlock.end(), bytes, bytes + length);
        return kQELError_NoErr;
    }

private:
    QELWipedBytes& fBlock;
};

QELError sSendFormatted(QELProxyMailContext* mail, u8 direction, const char* format,
                        va_list* args, bool flush)
{
    if (mail == nullptr || format == nullptr)
        return kQELError_BadParameters;
    if (std::strcmp(format, "%b") == 0) {
        const void* bytes = va_arg(*args, const void*);
        const u32 length = va_arg(*args, u32);
        return QELProxyMailSendBufferFlush(mail, direction, bytes, length);
    }
    try {
        QELWipedBytes block;
        BlockSink sink(block);
        const QELError err = QELFormatWalk(format, args, sink);
        if (err != kQELError_NoErr)
            return err;
        return flush ? QELProxyMailSendBufferFlush(mail, direction, block.data(),
                                                   static_cast<u32>(block.size()))
                     : QELProxyMailSendBufferNoFlush(mail, direction, block.data(),
                                                     static_cast<u32>(block.size()));
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

} // namespace

QELError QELProxyMailSendFormattedvNoFlush(QELProxyMailContext* mail, u8 direction,
                                           const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const QELError err = sSendFormatted(mail, direction, format, &copy, false);
    va_end(copy);
    return err;
}

QELError QELProxyMailSendFormattedvFlush(QELProxyMailContext* mail, u8 direction,
                                         const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const QELError err = sSendFormatted(mail, direction, format, &copy, true);
    va_end(copy);
    return err;
}

QELError QELProxyMailSendFormattedNoFlush(QELProxyMailContext* mail, u8 direction,
                                          const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err = sSendFormatted(mail, direction, format, &args, false);
    va_end(args);
    return err;
}

QELError QELProxyMailSendFormattedFlush(QELProxyMailContext* mail, u8 direction,
                                        const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err = sSendFormatted(mail, direction, format, &args, true);
    va_end(args);
    return err;
}
