// The decision which Content-Transfer-Encoding a decoded body needs.
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/tree/mail_tree_support.h"

#include "QELerrors.h"
#include "core/log/logging.h"

using namespace qelmail;

namespace {

enum Code : u32 { kNone = 0, k7Bit = 1, kQuotedPrintable = 2, kBase64 = 3, k8Bit = 4, kBinary = 5 };

Code sCode(const char* name)
{
    if (name == nullptr)
        return kNone;
    static constexpr struct {
        const char* name;
        Code code;
    } kNames[] = {{"7BIT", k7Bit}, {"QUOTED-PRINTABLE", kQuotedPrintable}, {"BASE64", kBase64},
                  {"8BIT", k8Bit}, {"BINARY", kBinary}};
    for (const auto& entry : kNames) {
        if (CaseEqual(name, entry.name))
            return entry.code;
    }
    return kNone;
}

const char* sDecideAfresh(const QELMailBufferStats* stats, const char* type, u8 strict)
{
    if (QELMailIsText7BitClean(stats, strict))
        return "7BIT";
    if (type == nullptr || !CaseEqual(type, "text"))
        return "BASE64";
    if (strict)
        return "QUOTED-PRINTABLE";
    // Quoted-printable triples every 8-bit byte; past about 4/9 of them
    // base64's fixed 4/3 is shorter.
    const u64 escaped = 3ull * (static_cast<u64>(stats->eightBitCount) + stats->nulCount);
    return escaped < (4ull * stats->length) / 3 ? "QUOTED-PRINTABLE" : "BASE64";
}

} // namespace

QELError QELMailGetBestTransferEncoding(const QELMailBufferStats* stats, const char* type, const char*, const char*,
                                        u8, u8 strict, const char* current, const char** encoding)
{
    if (encoding)
        *encoding = nullptr;
    if (stats == nullptr || encoding == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailGetBestTransferEncoding bad parameters");
    switch (sCode(current)) {
    case kQuotedPrintable:
    case kBase64:
        *encoding = current;
        return 0;
    case k7Bit:
    case kNone:
        if (QELMailIsText7BitClean(stats, strict)) {
            *encoding = current ? current : "7BIT";
            return 0;
        }
        break;
    case k8Bit:
    case kBinary:
        break;
    }
    *encoding = sDecideAfresh(stats, type, strict);
    return 0;
}
