// The IMAP wire texts next to baselines in the same run: the BODYSTRUCTURE
// of a 1,000-part message against a walk of the same parts with the MIME
// views alone (types, encodings, parameters, bodies), and BODY[1] of a
// 10 MiB part against a memcpy of its bytes. Each case makes a fresh view,
// as a FETCH over a cached body does.
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mailproxy/imapwire/imap_wire.h"

#include "core/buffers/iovec.h"

#include "QELsdk.h"

#include "ratio_reporter.h"
#include "sdk_context.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using qelbench::Context;

const u8* Bytes(const std::string& s)
{
    return reinterpret_cast<const u8*>(s.data());
}

const std::string& ThousandParts()
{
    static const std::string message = [] {
        std::string m = "From: a@x.org\r\nSubject: many\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
        for (int i = 0; i < 1000; ++i) {
            m += "--b\r\nContent-Type: text/plain; charset=utf-8; name=\"part" + std::to_string(i) +
                 ".txt\"\r\nContent-Disposition: attachment; filename=\"part" + std::to_string(i) +
                 ".txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
            for (int line = 0; line < 10; ++line)
                m += "Line " + std::to_string(line) + " of part " + std::to_string(i) + " with some text.\r\n";
        }
        return m + "--b--\r\n";
    }();
    return message;
}

const std::string& LargePart()
{
    static const std::string message = [] {
        std::string m = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n";
        const std::string line = std::string(76, 'Q') + "\r\n";
        while (m.size() < (10u << 20))
            m += line;
        return m + "--b--\r\n";
    }();
    return message;
}

struct View {
    QELMIMEMessage* message = nullptr;
    QELMIMEPart* top = nullptr;
    explicit View(const std::string& bytes)
    {
        QELMIMENewMessage(Context(), Bytes(bytes), static_cast<u32>(bytes.size()), &message);
        QELMIMEMessagePeekTopPart(message, &top);
    }
    ~View() { QELMIMEFreeMessage(message); }
};

void BM_BodyStructureThousandParts(benchmark::State& state)
{
    for (auto _ : state) {
        View view(ThousandParts());
        QELIOVec out{};
        QELIMAPWireAppendBodyStructure(view.top, true, &out, nullptr);
        benchmark::DoNotOptimize(out.count);
        QELFreeIOVecData(&out);
    }
}
BENCHMARK(BM_BodyStructureThousandParts)->Unit(benchmark::kMillisecond);

// What any structure needs from the views: every part's type, encoding,
// parameters, disposition and body.
void BM_ViewsWalkThousandParts(benchmark::State& state)
{
    for (auto _ : state) {
        View view(ThousandParts());
        QELMIMEPart* child = nullptr;
        size_t seen = 0;
        for (QELMIMEPartPeekSubparts(view.top, &child); child; QELMIMEPartPeekNextSibling(child, &child)) {
            const char *type = nullptr, *subtype = nullptr, *encoding = nullptr, *disposition = nullptr;
            QELMIMEPartPeekTypeAndEncoding(child, &type, &subtype, &encoding);
            QELMIMEHeaderFieldParameter* parameter = nullptr;
            QELMIMEPartPeekContentTypeParameters(child, &parameter);
            QELMIMEPartPeekContentDispositionField(child, nullptr, &disposition);
            const u8* body = nullptr;
            u32 length = 0;
            QELMIMEPartPeekBodyData(child, &body, &length);
            seen += length + (parameter != nullptr) + (disposition != nullptr);
        }
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_ViewsWalkThousandParts)->Unit(benchmark::kMillisecond);

void BM_SectionOfTenMiB(benchmark::State& state)
{
    const std::string& message = LargePart();
    View view(message);
    for (auto _ : state) {
        QELIOVec out{};
        QELIMAPWireAppendSection(&out, "1", kQELIMAPWireSectionNone, {}, 0, 0, view.top, 42, nullptr);
        benchmark::DoNotOptimize(out.count);
        QELFreeIOVecData(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_SectionOfTenMiB)->Unit(benchmark::kMillisecond);

void BM_MemcpyTenMiB(benchmark::State& state)
{
    const std::string& message = LargePart();
    for (auto _ : state) {
        // A fresh buffer each time, as the section's literal gets one.
        void* copy = std::malloc(message.size());
        std::memcpy(copy, message.data(), message.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_MemcpyTenMiB)->Unit(benchmark::kMillisecond);

} // namespace

QEL_BENCHMARK_MAIN_WITH_RATIOS({"BM_BodyStructureThousandParts", "BM_ViewsWalkThousandParts"},
                               {"BM_SectionOfTenMiB", "BM_MemcpyTenMiB"})
