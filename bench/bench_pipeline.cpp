// The process-message pipeline on a 1 MiB multipart message that needs
// nothing, next to building and walking the MIME views of the same bytes:
// the pipeline parses the message into a tree (over those views), checks
// and hands back the caller's bytes by reference, so it should cost little
// more than the views themselves.
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_header_field.h"
#include "mail/process/process_message.h"

#include "QELsdk.h"
#include "ratio_reporter.h"
#include "sdk_context.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using qelbench::Context;

// About 1 MiB: a text body, an HTML alternative and base64 attachments of
// 16 KiB each, the usual header fields of received mail.
const std::string& Message()
{
    static const std::string message = [] {
        std::string m = "Received: from relay.example.net (relay.example.net [192.0.2.1])\r\n"
                        "\tby mx.example.org with ESMTPS id abc123; Tue, 1 Mar 2011 10:00:00 +0100\r\n"
                        "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\n"
                        "Subject: Quarterly figures\r\nDate: Tue, 01 Mar 2011 10:00:00 +0100\r\n"
                        "Message-ID: <bench.1@example.com>\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"=_outer\"\r\n\r\n"
                        "--=_outer\r\nContent-Type: multipart/alternative; boundary=\"=_alt\"\r\n\r\n"
                        "--=_alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
        const std::string line = "The figures of the quarter are attached, as agreed in the meeting.\r\n";
        for (int i = 0; i < 400; ++i)
            m += line;
        m += "--=_alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<html><body>\r\n";
        for (int i = 0; i < 400; ++i)
            m += "<p>" + line;
        m += "</body></html>\r\n--=_alt--\r\n";
        const std::string base64Line = std::string(76, 'Q') + "\r\n";
        for (int part = 0; m.size() < (1u << 20); ++part) {
            m += "--=_outer\r\nContent-Type: application/octet-stream; name=\"figures" + std::to_string(part) +
                 ".bin\"\r\nContent-Disposition: attachment; filename=\"figures" + std::to_string(part) +
                 ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
            for (int i = 0; i < 210; ++i)
                m += base64Line;
        }
        return m + "--=_outer--\r\n";
    }();
    return message;
}

QELError sIgnore(QELMailEvent*, void*)
{
    return 0;
}

void BM_PipelineUnchanged(benchmark::State& state)
{
    const std::string& message = Message();
    QELMailProcessMessageOptions options{};
    options.eventProc = &sIgnore;
    for (auto _ : state) {
        QELIOVec output{};
        const QELError error = QELMailProcessMessage(Context(), reinterpret_cast<const u8*>(message.data()),
                                                     static_cast<u32>(message.size()), &output, &options, nullptr);
        if (error != 0 || output.count != 1)
            state.SkipWithError("the message did not come back unchanged");
        QELFreeIOVecData(&output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_PipelineUnchanged)->Unit(benchmark::kMillisecond);

size_t sWalk(QELMIMEPart* part, int depth)
{
    size_t parts = 1;
    QELMIMEHeaderField* field = nullptr;
    for (QELMIMEPartPeekHeaderFields(part, &field); field; QELMIMEHeaderFieldPeekNextHeaderField(field, &field)) {
        const char* value = nullptr;
        QELMIMEHeaderFieldPeekValue(field, &value);
        benchmark::DoNotOptimize(value);
    }
    const char *type = nullptr, *subtype = nullptr, *encoding = nullptr;
    QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, &encoding);
    if (depth >= 30)
        return parts;
    QELMIMEPart* child = nullptr;
    for (QELMIMEPartPeekSubparts(part, &child); child; QELMIMEPartPeekNextSibling(child, &child))
        parts += sWalk(child, depth + 1);
    return parts;
}

// The baseline: the read-only views of the same bytes, every part and
// every header field visited.
void BM_MIMEViewsBuildAndWalk(benchmark::State& state)
{
    const std::string& message = Message();
    for (auto _ : state) {
        QELMIMEMessage* view = nullptr;
        QELMIMENewMessage(Context(), reinterpret_cast<const u8*>(message.data()), static_cast<u32>(message.size()),
                          &view);
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        benchmark::DoNotOptimize(sWalk(top, 0));
        QELMIMEFreeMessage(view);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_MIMEViewsBuildAndWalk)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_PipelineUnchanged", "BM_MIMEViewsBuildAndWalk"})
