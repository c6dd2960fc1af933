// Definitions of the classic IMAP4 proxy's weak test hooks and the message
// cache's change observer, driven by imap4_seams.h.
#include "mailproxy/imap4/imap4_seams.h"

#include <mutex>
#include <utility>

#include "mailproxy/cache/cache_test_seams.h"
#include "mailproxy/imap4/imap4_fetch_walk.h"
#include "mailproxy/imap4/imap4_test_seams.h"
#include "mailproxy/imap4/imap4_untagged.h"
#include "mailproxy/pattern_text_seam.h"

namespace {

mailtest::PatternTextSeam sPatternText;
imap4test::FETCHResponse sFETCHResponse;
imap4test::AnswerDecoded sAnswerDecoded;
std::mutex sChangesLock;
std::vector<imap4test::CacheChange> sChanges;

} // namespace

void imap4test::ReplacePatternText(u32 number, const char* text)
{
    sPatternText.Replace(number, text);
}

void imap4test::ReplaceFETCHResponse(FETCHResponse handler)
{
    sFETCHResponse = std::move(handler);
}

void imap4test::ReplaceAnswerDecoded(AnswerDecoded handler)
{
    sAnswerDecoded = std::move(handler);
}

std::vector<imap4test::CacheChange> imap4test::TakeCacheChanges()
{
    std::lock_guard<std::mutex> hold(sChangesLock);
    return std::exchange(sChanges, {});
}

void imap4test::ResetSeams()
{
    sPatternText.Replace(0, nullptr);
    sFETCHResponse = nullptr;
    sAnswerDecoded = nullptr;
    TakeCacheChanges();
}

extern "C" const char* QELProxyIMAP4TestPatternText(u32 number)
{
    return sPatternText.Text(number);
}

QELError QELProxyIMAP4TestFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay)
{
    if (!sFETCHResponse)
        return QELProxyIMAP4HandleFETCHResponse(imap, number, relay);
    return sFETCHResponse(imap, number, relay);
}

QELError QELProxyIMAP4TestAnswerDecoded(QELProxyIMAP4Context* imap, u32 number,
                                         const QELProxyIMAP4FetchSpans* spans, const u8* data,
                                         u32 length)
{
    if (!sAnswerDecoded)
        return QELProxyIMAP4AnswerFromDecodedDirect(imap, number, spans, data, length);
    return sAnswerDecoded(imap, number, spans);
}

extern "C" void QELProxyMailCacheTestObserveChange(const char* label, const u8* mailbox,
                                                   u32 mailboxLength)
{
    std::string operation = label;
    operation = operation.substr(operation.rfind(' ') + 1);
    std::lock_guard<std::mutex> hold(sChangesLock);
    sChanges.push_back({operation, mailbox != nullptr
                                       ? std::string(reinterpret_cast<const char*>(mailbox),
                                                     mailboxLength)
                                       : std::string()});
}
