// The annotation lines of a result and the head and foot of a part: status
// line, item lines and signer details, grouped as the summary groups them.
#include "mail/annotation_text/annotation_lines.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotate/annotation_status.h"
#include "mail/annotate/annotation_summary.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <cstring>
#include <ctime>

using namespace qelmail;

namespace {

struct StatusText {
    const char* suffix;
    const char* sentence;
};

// By the problem bits of the signature status.
constexpr StatusText kStatusStrings[] = {
    {"", "Signed"},
    {" - Revoked", "Signed by a revoked key"},
    {" - Expired", "Signed by an expired key"},
    {" - Unverified", "Signed by an unverified key"},
    {"", "Signed by an unmatched address"},
    {"", "Signed by an unknown key"},
};
constexpr u32 kStatusCount = sizeof kStatusStrings / sizeof kStatusStrings[0];
constexpr u32 kWeakSMIMECipher = 100;
constexpr size_t kDateSize = 51;  // at most 50 bytes and the NUL

const StatusText* sStatus(u32 flags)
{
    const u32 problem = flags & kQELMailSignatureProblemMask;
    return problem < kStatusCount ? &kStatusStrings[problem] : nullptr;
}

// Length of the valid UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one (overlong forms, surrogates and values beyond
// U+10FFFF included).
size_t sUTF8At(std::string_view text, size_t at, u32& code)
{
    const auto byte = [&](size_t i) { return static_cast<u8>(text[i]); };
    const u8 lead = byte(at);
    size_t length = 0;
    u32 minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool sIsLineBreakingOrControl(u32 code)
{
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// A value that opens a line ("* %s") and reads "QEL ..." would look like a
// status line of ours (and is what the spoof defence defuses): quoted.
std::string sLineStart(std::string value)
{
    const size_t text = value.find_first_not_of(' ');
    if (text != std::string::npos && value.compare(text, 3, "QEL") == 0)
        return "\"" + value + "\"";
    return value;
}

std::string sSafe(const char* value)
{
    return value ? QELMailAnnotationSafeText(value) : std::string();
}

std::string sSafe(const std::optional<std::string>& value)
{
    return value ? QELMailAnnotationSafeText(*value) : std::string();
}

// The key ID strings are fixed arrays: read no further than their size.
template <size_t N>
std::string sSafe(const char (&value)[N])
{
    return QELMailAnnotationSafeText(std::string_view(value, strnlen(value, N)));
}

// ": <date> at <time>" in the process's time zone and LC_TIME; empty for 0.
std::string sDate(QELTime time)
{
    if (time == 0)
        return {};
    const std::time_t seconds = static_cast<std::time_t>(time);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return {};
    char text[kDateSize];
    const size_t length = std::strftime(text, sizeof text, ": %x at %X", &local);
    return std::string(text, length);
}

void sStatusLine(const QELMailAnnotation& a, std::string& out)
{
    const u32 flags = QELMailGetSignatureStatusFlags(&a);
    const char* smime = a.securityFormat == kQELMailSecurityFormat_SMIME ? "- S/MIME " : "";
    if (a.isSigned) {
        const StatusText* status = sStatus(flags);
        const bool bad = (flags & kQELMailSignatureStatusMask) == kQELMailSignatureStatusBad &&
                         (flags & kQELMailSignatureProblemMask) != kQELMailSignatureProblemUnknownKey;
        out += "* QEL ";
        out += smime;
        out += bad ? "Bad Signature, " : "";
        out += status ? status->sentence : "";
        out += sDate(a.creationTime);
        out += a.encrypted ? ", Decrypted" : "";
        out += "\r\n";
    } else if (a.encrypted) {
        out += "* QEL ";
        out += smime;
        out += "Decrypted Message\r\n";
    } else {
        out += "* QEL Unprotected\r\n";
    }
    if (a.cipherAlgorithm == kWeakSMIMECipher)
        out += "* QEL Warning: Sender encrypted message using weak S/MIME encryption\r\n";
}

// The organisation of an RFC 2253 issuer: the value after the first "o=" or
// "O=", up to the next ','; the whole issuer without one.
std::string_view sOrganisation(std::string_view issuer)
{
    for (size_t at = 0; at + 1 < issuer.size(); ++at) {
        if ((issuer[at] == 'o' || issuer[at] == 'O') && issuer[at + 1] == '=') {
            std::string_view rest = issuer.substr(at + 2);
            return rest.substr(0, rest.find(','));
        }
    }
    return issuer;
}

void sSignerDetails(const QELMailAnnotation& a, std::string& out)
{
    if (!a.isSigned)
        return;
    const StatusText* status = sStatus(QELMailGetSignatureStatusFlags(&a));
    const char* suffix = status ? status->suffix : "";
    if (a.issuer) {
        const std::string organisation = QELMailAnnotationSafeText(sOrganisation(*a.issuer));
        if (!organisation.empty()) {
            out += "* " + sLineStart(sSafe(a.signerName)) + "\r\n";
            out += "* Issuer: " + organisation;
        }
        out += suffix;
        out += "\r\n";
        return;
    }
    const std::string keyID =
        a.qualifiedKeyIDString[0] ? sSafe(a.qualifiedKeyIDString) : sSafe(a.keyIDString);
    out += "* " + sLineStart(sSafe(a.signerName)) + "\r\n";
    out += "* " + sLineStart(keyID) + suffix;
    out += a.securityFormat == kQELMailSecurityFormat_Partitioned ? "(L)" : "";
    out += "\r\n";
}

u32 sMode(u32 level)
{
    return level & kQELMailAnnotationModeMask;
}

bool sSame(const QELMailAnnotation* a, const QELMailAnnotation* b)
{
    return QELMailCompareAnnotations(a, b, kQELMailSummaryTimeTolerance) != 0;
}

bool sImperfect(const QELMailAnnotation* a)
{
    return QELMailIsSignatureStatusImperfect(QELMailGetSignatureStatusFlags(a));
}

// The line an entry's part is listed with, and its kind; false for none.
bool sEntryLine(const QELMailPart* part, std::string& line, u32& kind)
{
    if (part == nullptr || part->kind == kQELMailPartMultipart)
        return false;
    if (part->kind == kQELMailPartEmbedded) {
        line = "\"Message\"";
        kind = kQELMailAnnotationMessageLine;
    } else if (part->attachment) {
        line = part->fileName ? *part->fileName : std::string("Attachment");
        kind = kQELMailAnnotationAttachmentLine;
    } else {
        line = (part->type.empty() ? std::string("?") : part->type) + "/" +
               (part->subtype.empty() ? std::string("?") : part->subtype) + " body";
        kind = kQELMailAnnotationBodyLine;
    }
    return true;
}

bool sLeftOut(const QELMailAnnotationSummaryEntry& entry, u32 kind, QELMailPart* part,
              const QELMailAnnotation* annotation, const QELMailAnnotationSummary& summary, u32 mode)
{
    if (kind == kQELMailAnnotationBodyLine) {
        return sSame(entry.annotation, annotation) || entry.part == part ||
               (mode == 1 && (!CaseEqual(entry.part->type, part->type) || !CaseEqual(entry.part->subtype, part->subtype)));
    }
    return mode != 2 && summary.groupCount <= 1 && mode != 3;
}

QELError sFullAnnotation(QELMailPart* part, const QELMailAnnotation* annotation,
                         const QELMailAnnotationSummary& summary, u32 level, std::string& foot)
{
    const u32 mode = sMode(level);
    u32 partGroup = 0;
    for (u32 i = 0; i < summary.count; ++i) {
        if (sSame(summary.entries[i].annotation, annotation)) {
            partGroup = summary.entries[i].group;
            break;
        }
    }
    if (summary.groupCount == 0 || summary.count == 0 || (mode == 3 && summary.imperfectCount == 0))
        return 0;
    u32 previousGroup = partGroup;
    const QELMailAnnotationSummaryEntry* lastListed = nullptr;
    for (u32 i = 0; i < summary.count; ++i) {
        const QELMailAnnotationSummaryEntry& entry = summary.entries[i];
        if (mode != 1 && mode != 2 && (mode != 3 || !sImperfect(entry.annotation)))
            continue;
        std::string line;
        u32 kind = 0;
        if (!sEntryLine(entry.part, line, kind) || sLeftOut(entry, kind, part, annotation, summary, mode))
            continue;
        if (entry.group != previousGroup) {
            QELError error = 0;
            if (i != 0 && previousGroup != 0)
                error = QELMailMakeAnnotationText(summary.entries[i - 1].annotation, nullptr,
                                                  kQELMailAnnotationSignerDetails, nullptr, level, foot);
            foot += "\r\n";
            if (!error)
                error = QELMailMakeAnnotationText(entry.annotation, &summary, kQELMailAnnotationStatusLine, nullptr,
                                                  level, foot);
            if (error)
                return error;
        }
        if (QELError error = QELMailMakeAnnotationText(entry.annotation, &summary, kind, line.c_str(), level, foot))
            return error;
        previousGroup = entry.group;
        lastListed = &entry;
    }
    const QELMailAnnotation* closing =
        lastListed && lastListed->group != partGroup && lastListed->group != 0 ? lastListed->annotation : annotation;
    return QELMailMakeAnnotationText(closing, &summary, kQELMailAnnotationSignerDetails, nullptr, level, foot);
}

QELError sMake(QELMailPart* part, const QELMailAnnotation* annotation, const QELMailAnnotationSummary* summary,
               u32 disposition, u32 level, std::string& head, std::string& foot)
{
    switch (disposition) {
    case kQELMailAnnoHeadOnly:
        return QELMailMakeAnnotationText(annotation, summary, kQELMailAnnotationStatusLine, nullptr, level, head);
    case kQELMailAnnoFootOnly:
        return QELMailMakeAnnotationText(annotation, summary, kQELMailAnnotationSignerDetails, nullptr, level,
                                         foot);
    case kQELMailAnnoFull:
        break;
    default:
        return 0;
    }
    if (QELError error =
            QELMailMakeAnnotationText(annotation, summary, kQELMailAnnotationStatusLine, nullptr, level, head))
        return error;
    if (part == nullptr || summary == nullptr || level == 0)
        return kQELError_BadParameters;
    return sFullAnnotation(part, annotation, *summary, level, foot);
}

} // namespace

std::string QELMailAnnotationSafeText(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t at = 0; at < value.size();) {
        u32 code = 0;
        const size_t length = sUTF8At(value, at, code);
        if (length == 0) {
            out += '?';
            ++at;
        } else {
            if (sIsLineBreakingOrControl(code))
                out += ' ';
            else
                out.append(value.substr(at, length));
            at += length;
        }
    }
    return out;
}

QELError QELMailMakeAnnotationText(const QELMailAnnotation* annotation, const QELMailAnnotationSummary* summary,
                                   u32 kind, const char* name, u32 level, std::string& out)
{
    if (annotation == nullptr)
        return 0;
    if (!annotation->encrypted && !annotation->isSigned && (summary == nullptr || summary->groupCount == 1))
        return 0;
    if (summary && sMode(level) == 3 && summary->imperfectCount == 0)
        return 0;
    return Guard([&]() -> QELError {
        switch (kind) {
        case kQELMailAnnotationStatusLine:
            sStatusLine(*annotation, out);
            break;
        case kQELMailAnnotationAttachmentLine:
        case kQELMailAnnotationBodyLine:
        case kQELMailAnnotationMessageLine:
            out += "* " + sLineStart(sSafe(name)) + "\r\n";
            break;
        case kQELMailAnnotationSignerDetails:
            sSignerDetails(*annotation, out);
            break;
        default:
            break;
        }
        return QELError{0};
    });
}

QELError QELMailMakeAnnotation(QELMailPart* part, const QELMailAnnotation* annotation,
                               const QELMailAnnotationSummary* summary, u32 disposition, u32 level,
                               std::string& head, std::string& foot)
{
    head.clear();
    foot.clear();
    const QELError error =
        Guard([&]() { return sMake(part, annotation, summary, disposition, level, head, foot); });
    if (error) {
        head.clear();
        foot.clear();
        return QELProxyLogResult(error, "sMakeAnnotation");
    }
    return 0;
}
