// Header-parse throughput of the MIME views next to a plain memchr scan of
// the same bytes, and the bounded cost of hostile shapes (a 1 MiB header of
// nested comments, a 20 MiB message of 10 000 parts), each next to a memchr
// scan of its own bytes.
#include "mail/grammar/address_parser.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include "QELsdk.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <cstring>
#include <string>

namespace {

using qelbench::Context;

const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// About 1 MiB of mail-like header fields, some folded.
const std::string& MailHeader()
{
    static const std::string header = [] {
        std::string h;
        for (int i = 0; h.size() < (1 << 20); ++i) {
            h += "Received: from relay" + std::to_string(i) + ".example.net (relay.example.net [192.0.2.1])\r\n"
                 "\tby mx.example.org with ESMTPS id abc" + std::to_string(i) + "; Tue, 1 Mar 2011 10:00:00 +0100\r\n";
            h += "X-Spam-Status: No, score=-1.9 required=5.0 tests=BAYES_00\r\n";
            h += "To: \"Person " + std::to_string(i) + "\" <person" + std::to_string(i) + "@example.com>\r\n";
        }
        return h + "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody\r\n";
    }();
    return header;
}

void BM_HeaderFieldsUnfolded(benchmark::State& state)
{
    const std::string& message = MailHeader();
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), Bytes(message), static_cast<u32>(message.size()), &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        QELMIMEHeaderField* field = nullptr;
        size_t fields = 0;
        for (QELMIMEPartPeekHeaderFields(top, &field); field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field)) {
            const char* value = nullptr;
            QELMIMEHeaderFieldPeekValue(field, &value);
            benchmark::DoNotOptimize(value);
            ++fields;
        }
        benchmark::DoNotOptimize(fields);
        QELMIMEFreeMessage(view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_HeaderFieldsUnfolded)->Unit(benchmark::kMillisecond);

void BM_HeaderLookupContentType(benchmark::State& state)
{
    const std::string& message = MailHeader();
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), Bytes(message), static_cast<u32>(message.size()), &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        const char* type = nullptr;
        QELMIMEPartPeekContentTypeField(top, nullptr, &type, nullptr);
        benchmark::DoNotOptimize(type);
        QELMIMEFreeMessage(view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_HeaderLookupContentType)->Unit(benchmark::kMillisecond);

// The baseline: find every line end of the same bytes with memchr.
void ScanLines(benchmark::State& state, const std::string& message)
{
    for (auto _ : state) {
        size_t lines = 0;
        const char* p = message.data();
        const char* end = p + message.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_MemchrLineScan(benchmark::State& state)
{
    ScanLines(state, MailHeader());
}
BENCHMARK(BM_MemchrLineScan)->Unit(benchmark::kMillisecond);

// A 1 MiB Content-Type value of comments nested to the limit and beyond,
// and a From value of 1 MiB of '('.
const std::string& NestedCommentMessage()
{
    static const std::string message = [] {
        std::string nested = std::string(64, '(') + "x" + std::string(64, ')') + " ";
        std::string deep = std::string(200, '(') + "y" + std::string(200, ')') + " ";
        std::string value;
        while (value.size() < (1 << 20))
            value += nested + deep;
        return "Content-Type: " + value + "text/plain\r\nFrom: " + std::string(1 << 20, '(') + "\r\n\r\n";
    }();
    return message;
}

void BM_NestedCommentHeader(benchmark::State& state)
{
    const std::string& message = NestedCommentMessage();
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), Bytes(message), static_cast<u32>(message.size()), &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        const char* type = nullptr;
        benchmark::DoNotOptimize(QELMIMEPartPeekContentTypeField(top, nullptr, &type, nullptr));
        const u8* from = nullptr;
        u32 length = 0;
        QELMIMEPartPeekHeaderFieldValueData(top, "From", &from, &length);
        QELMIMEMessageAddress* list = nullptr;
        benchmark::DoNotOptimize(QELMIMEMessageParseAddress_List(from, length, nullptr, &list));
        QELMIMEMessageFreeAddressList(list);
        QELMIMEFreeMessage(view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_NestedCommentHeader)->Unit(benchmark::kMillisecond);

void BM_MemchrNestedComment(benchmark::State& state)
{
    ScanLines(state, NestedCommentMessage());
}
BENCHMARK(BM_MemchrNestedComment)->Unit(benchmark::kMillisecond);

// 20 MiB in 10 000 parts.
const std::string& TenThousandPartsMessage()
{
    static const std::string message = [] {
        const std::string filler(2048, 'a');
        std::string m = "Content-Type: multipart/mixed; boundary=\"=_part\"\r\n\r\n";
        std::string body;
        for (int line = 0; line < 1; ++line)
            body += filler + "\r\n";
        for (int i = 0; i < 10000; ++i) {
            m += "--=_part\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
            while (m.size() < static_cast<size_t>(i + 1) * 2097)
                m += body;
        }
        return m + "--=_part--\r\n";
    }();
    return message;
}

// Every part's type and encoding.
void BM_TenThousandParts(benchmark::State& state)
{
    const std::string& message = TenThousandPartsMessage();
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), Bytes(message), static_cast<u32>(message.size()), &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        QELMIMEPart* part = nullptr;
        size_t parts = 0;
        for (QELMIMEPartPeekSubparts(top, &part); part; QELMIMEPartPeekNextSibling(part, &part)) {
            const char *type = nullptr, *encoding = nullptr;
            QELMIMEPartPeekTypeAndEncoding(part, &type, nullptr, &encoding);
            ++parts;
        }
        if (parts != 10000)
            state.SkipWithError("wrong number of parts");
        QELMIMEFreeMessage(view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    state.counters["MiB"] = static_cast<double>(message.size()) / (1 << 20);
}
BENCHMARK(BM_TenThousandParts)->Unit(benchmark::kMillisecond);

void BM_MemchrTenThousandParts(benchmark::State& state)
{
    ScanLines(state, TenThousandPartsMessage());
}
BENCHMARK(BM_MemchrTenThousandParts)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_HeaderFieldsUnfolded", "BM_MemchrLineScan"},
                               {"BM_HeaderLookupContentType", "BM_MemchrLineScan"},
                               {"BM_NestedCommentHeader", "BM_MemchrNestedComment"},
                               {"BM_TenThousandParts", "BM_MemchrTenThousandParts"})
