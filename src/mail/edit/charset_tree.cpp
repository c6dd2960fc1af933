// Character sets across the mail tree; see charset_tree.h.
#include "mail/edit/charset_tree.h"
#include "mail/codec/base64.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/charset_names.h"
#include "mail/mime/header_parameter_decoder.h"
#include "mail/codec/html_charset_tag.h"
#include "mail/tree/mail_headers.h"
#include "mail/mail_options.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/main_charset.h"
#include "mail/walk/part_visitor.h"
#include "mail/codec/rfc2047.h"
#include "mail/edit/tree_edits.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qelmail;

namespace {

constexpr i32 kWalkDepth = 40;
constexpr u32 kNoPart =
    kQELMailVisitSkipAttachments | kQELMailVisitSkipLeaves | kQELMailVisitSkipEmbedded | kQELMailVisitSkipMultiparts;
constexpr char kJISToASCII[] = "\x1b(B";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

const char* sOfficial(const std::optional<std::string>& name)
{
    return name ? QELMailGetOfficialCharsetName(name->c_str()) : nullptr;
}

bool sSame(const char* a, const char* b)
{
    return a && b && CaseEqual(a, b);
}

// True when the last escape sequence of ISO-2022-JP text leaves a mode
// other than ASCII.
bool sEndsOutsideASCII(std::string_view text)
{
    const size_t escape = text.rfind('\x1b');
    return escape != std::string_view::npos && text.compare(escape, 3, kJISToASCII) != 0;
}

// The converted bytes of each section (none: unchanged), from the last
// section to the first as the conversions run.
using Results = std::vector<std::optional<std::string>>;

QELError sConvertSections(QELMailPart* part, const char* target, Results& results)
{
    auto& sections = part->leaf.sections;
    results.assign(sections.size(), std::nullopt);
    for (size_t i = sections.size(); i-- > 0;) {
        const QELMailLeafPartSection& section = *sections[i];
        const char* from = sOfficial(section.charset ? section.charset : part->leaf.charset);
        if (from == nullptr || *from == '\0' || sSame(from, "us-ascii") || sSame(from, target) ||
            section.data.Size() == 0)
            continue;
        // A target outside the allowed ones is refused before iconv sees it;
        // the caller's fallback then applies as for text that does not fit.
        if (!QELMailIsAllowedTargetCharset(target))
            return kQELError_CharsetConversion;
        const std::string bytes = Flat(section.data);
        u8* converted = nullptr;
        u32 length = 0;
        if (QELError error = QELMailConvertCharacters(from, target, reinterpret_cast<const u8*>(bytes.data()),
                                                      static_cast<u32>(bytes.size()), &converted, &length, 0))
            return error;
        const CString kept(reinterpret_cast<char*>(converted));
        results[i].emplace(reinterpret_cast<const char*>(converted), length);
    }
    return 0;
}

// A section that follows one ending outside ASCII must not start inside it.
void sFixJISModes(QELMailPart* part, Results& results)
{
    bool outside = false;
    for (size_t i = 0; i < results.size(); ++i) {
        std::string original;
        if (!results[i])
            original = Flat(part->leaf.sections[i]->data);
        else if (outside && (results[i]->empty() || (*results[i])[0] != '\x1b'))
            results[i]->insert(0, kJISToASCII);
        outside = sEndsOutsideASCII(results[i] ? *results[i] : original);
    }
}

// The name a converted part is labelled with: a target of the
// ISO-2022-JP family is written "iso-2022-jp".
std::string sLabel(const std::string& target)
{
    return CaseStartsWith(target, "iso-2022-jp") ? std::string("iso-2022-jp") : target;
}

// Makes the meta charset tag of converted HTML name `label`.
QELError sRelabelHTML(std::string& html, const char* label)
{
    const char* value = nullptr;
    QELMailPeekHTMLCharsetTag(html.data(), static_cast<u32>(html.size()), &value, nullptr);
    if (value == nullptr)
        return 0;
    u32 length = static_cast<u32>(html.size());
    CString buffer(static_cast<char*>(std::malloc(size_t{length} + 1)));
    if (!buffer)
        return kQELError_OutOfMemory;
    std::memcpy(buffer.get(), html.data(), length);
    char* bytes = buffer.release();
    const QELError error = QELMailSetHTMLCharsetTag(&bytes, &length, label);
    buffer.reset(bytes);
    if (!error)
        html.assign(bytes, length);
    return error;
}

// Puts every result in place; all byte holders (and the HTML's new meta
// tags) are made first, so nothing changes unless everything can.
QELError sApplyResults(QELMailPart* part, const char* target, Results& results, bool& changed)
{
    const bool html = CaseEqual(part->subtype, "html");
    const std::string label = sLabel(target);
    std::vector<std::unique_ptr<QELMailBytes>> made(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i])
            continue;
        if (html) {
            if (QELError error = sRelabelHTML(*results[i], label.c_str()))
                return error;
        }
        made[i] = std::make_unique<QELMailBytes>();
        if (QELError error = AppendText(*made[i], *results[i]))
            return error;
    }
    std::vector<std::string> charsets;
    charsets.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i)
        charsets.emplace_back(results[i] ? target : "");
    for (size_t i = 0; i < results.size(); ++i) {
        if (!made[i])
            continue;
        QELMailLeafPartSection& section = *part->leaf.sections[i];
        std::swap(section.data.v, made[i]->v);
        section.charset.emplace();
        section.charset->swap(charsets[i]);
        changed = true;
    }
    if (changed) {
        QELMailPartChangedInt(part, false, true);
        QELMailInvalidatePartCache(part);
    }
    return 0;
}

QELError sConvertPart(QELContext* context, QELMailPart* part, const char* charset, u8* changedOut)
{
    std::string target = charset ? charset : (sOfficial(part->leaf.charset) ? sOfficial(part->leaf.charset) : "");
    if (QELError error = QELMailDecodeLeafPart(context, part))
        return error;
    if (target.empty())
        return 0;
    Results results;
    size_t guess = 0;
    for (;;) {
        const QELError error = sConvertSections(part, target.c_str(), results);
        if (error == 0)
            break;
        if (error != kQELError_CharsetConversion || charset || CaseEqual(target, "utf-8") ||
            guess >= kQELMailCharsetGuessCount)
            return error;
        target = kQELMailCharsetGuessOrder[guess++];
        if (changedOut)
            *changedOut = 1;
    }
    if (CaseEqual(target, "ISO-2022-JP"))
        sFixJISModes(part, results);
    bool changed = false;
    if (QELError error = sApplyResults(part, target.c_str(), results, changed))
        return error;
    if (changed && changedOut)
        *changedOut = 1;
    const char* own = part->leaf.charset ? part->leaf.charset->c_str() : nullptr;
    if (!changed && (own == nullptr || sSame(own, "us-ascii") || sSame(own, target.c_str())))
        return 0;
    const std::string label = sLabel(target);
    if (sSame(own, label.c_str()) && !QELMailPeekHeader(part->headers.get(), "Content-Type", 0, nullptr))
        return 0;
    return QELMailSetPartCharsetHeader(context, part, label.c_str());
}

// The Subject as encoded words in `target` when it is not so already.
QELError sConvertSubject(QELContext* context, QELMailMessage* message, const char* target, u8* changed)
{
    const char* subject = QELMailPeekHeaderValue(message->headers.get(), "Subject");
    if (subject == nullptr)
        return 0;
    std::string text = subject;
    bool encodedHere = false;
    if (text.find("\x1b$B") != std::string::npos) {
        // Raw ISO-2022-JP: make it one encoded word first.
        char* base64 = nullptr;
        u32 length = 0;
        if (QELError error = QELMailBase64Encode(reinterpret_cast<const u8*>(text.data()),
                                                 static_cast<u32>(text.size()), 0, &base64, &length))
            return error;
        const CString kept(base64);
        text = std::string("=?iso-2022-jp?b?") + base64 + "?=";
        encodedHere = true;
    }
    char* named = nullptr;
    u8 mixed = 0;
    if (QELError error = QELMailRFC2047GetCharset(text.c_str(), &named, &mixed))
        return error;
    const CString wordCharset(named);
    if (wordCharset == nullptr)
        return 0;
    if (sSame(QELMailGetOfficialCharsetName(wordCharset.get()), target) && !mixed && !encodedHere)
        return 0;
    if (!QELMailIsAllowedTargetCharset(target))
        return kQELError_CharsetConversion;
    char* utf8 = nullptr;
    if (QELError error = QELMailRFC2047Decode(text.c_str(), &utf8))
        return error;
    const CString decoded(utf8);
    char* encoded = nullptr;
    if (QELError error = QELMailRFC2047Encode(decoded.get(), &encoded, target))
        return error;
    const CString value(encoded);
    if (QELError error = QELMailSetHeaderValue(context, message->headers.get(), "Subject", value.get(), 0))
        return error;
    if (changed)
        *changed = 1;
    return 0;
}

struct MessageConversion {
    QELContext* context;
    const char* charset;
    u8* changed;
    u32 visitFlags;
};

QELError sConvertMessagePartProc(QELMailPart* part, void* user)
{
    const auto* state = static_cast<const MessageConversion*>(user);
    if (part->kind == kQELMailPartEmbedded)
        return QELMailConvertMessageCharset(state->context, part->embedded.message.get(), state->charset,
                                            state->changed, state->visitFlags);
    // Only text leaves hold text to convert.
    return QELMailIsTextLeafInt(part) ? QELMailConvertPartCharset(state->context, part, state->charset, state->changed)
                                      : 0;
}

struct Homogenizing {
    QELContext* context;
    const char* preferred;
};

bool sHasOtherCharset(const QELMailPart* part, const char* preferred)
{
    auto differs = [&](const std::optional<std::string>& name) {
        return name && !name->empty() && !sSame(QELMailGetOfficialCharsetName(name->c_str()), preferred);
    };
    if (differs(part->leaf.charset))
        return true;
    for (const auto& section : part->leaf.sections) {
        if (differs(section->charset))
            return true;
    }
    return false;
}

QELError sHomogonizeCharsetProc(QELMailPart* part, void* user)
{
    const auto* state = static_cast<const Homogenizing*>(user);
    const bool attachment = QELMailIsPartAttachment(part) != 0;
    if (QELMailIsTextLeafInt(part) && !attachment && sHasOtherCharset(part, state->preferred)) {
        if (QELError error = QELMailConvertPartCharset(state->context, part, state->preferred, nullptr))
            return error;
    }
    if (QELMailOption(gQELMailPreservePartNames) == 0 && attachment && part->fileName &&
        QELMailPeekHeader(part->headers.get(), "Content-Disposition", 0, nullptr)) {
        const std::string name = *part->fileName;
        return QELMailSetPartFileName(state->context, part, name.c_str(), state->preferred, 0);
    }
    return 0;
}

QELError sHomogenizeTo(QELContext* context, QELMailMessage* message, const char* preferred)
{
    Homogenizing state{context, preferred};
    if (QELError error = QELMailIterateParts(message->topPart.get(), sHomogonizeCharsetProc, &state, kWalkDepth))
        return error;
    u8 changed = 0;
    return QELMailConvertMessageCharset(context, message, preferred, &changed, kNoPart);
}

// The charset named by the encoded words or the RFC 2231 form of a
// parameter of a part's header.
std::optional<std::string> sParameterCharset(QELMailPart* part, const char* headerName, const char* parameter)
{
    char* rfc2231 = nullptr;
    if (sQELMailIsRFC2231Encoded(part, headerName, parameter, &rfc2231, nullptr) && rfc2231) {
        const CString kept(rfc2231);
        if (*rfc2231)
            return std::string(rfc2231);
    }
    const QELMailHeaderParameter* found = QELMailPeekPartHeaderParameter(part, headerName, parameter);
    char* words = nullptr;
    if (found && QELMailRFC2047GetCharset(found->value.c_str(), &words, nullptr) == 0 && words) {
        const CString kept(words);
        return std::string(words);
    }
    return std::nullopt;
}

std::optional<std::string> sHTMLTagCharset(QELMailPart* part)
{
    const u8* body = nullptr;
    u32 length = 0;
    if (QELMailPeekPartData(part, 1, &body, &length) != 0)
        return std::nullopt;
    const char* charset = nullptr;
    u32 charsetLength = 0;
    QELMailPeekHTMLCharsetTag(reinterpret_cast<const char*>(body), length, &charset, &charsetLength);
    return charset ? std::optional<std::string>(std::string(charset, charsetLength)) : std::nullopt;
}

QELError sFindHeaderCharsetProc(QELMailPart* part, void* user)
{
    auto& found = *static_cast<std::optional<std::string>*>(user);
    if (found)
        return 0;
    auto usable = [](const std::optional<std::string>& name) {
        return name && !name->empty() && !CaseEqual(*name, "US-ASCII");
    };
    if (part->kind == kQELMailPartLeaf) {
        const QELMailHeaderParameter* charset = QELMailPeekPartHeaderParameter(part, "Content-Type", "charset");
        if (charset && usable(charset->value))
            found = charset->value;
    }
    if (!found && part->fileName) {
        found = sParameterCharset(part, "Content-Type", "name");
        if (!found)
            found = sParameterCharset(part, "Content-Disposition", "filename");
    }
    if (!found && QELMailIsTextLeafInt(part) && CaseEqual(part->subtype, "html")) {
        std::optional<std::string> tag = sHTMLTagCharset(part);
        if (usable(tag))
            found = tag;
    }
    return 0;
}

std::string sHeaderCharset(QELMailMessage* message)
{
    if (message == nullptr)
        return "UTF-8";
    if (const char* subject = QELMailPeekHeaderValue(message->headers.get(), "Subject")) {
        char* named = nullptr;
        if (QELMailRFC2047GetCharset(subject, &named, nullptr) == 0 && named) {
            const CString kept(named);
            return named;
        }
    }
    std::optional<std::string> found;
    (void)QELMailIterateParts(message->topPart.get(), sFindHeaderCharsetProc, &found, kWalkDepth);
    return found ? *found : "UTF-8";
}

} // namespace

QELError QELMailConvertPartCharset(QELContext* context, QELMailPart* part, const char* charset, u8* changed)
{
    if (!QELMailIsTextLeafInt(part))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailConvertPartCharset not a text leaf");
    QEL_MAIL_JOURNAL_HERE("QELMailConvertPartCharset");
    if (charset)
        QELDBG_SetText(qelMailJournalHere_.Node(), "charset", charset);
    return Guard([&]() { return sConvertPart(context, part, charset, changed); });
}

QELError QELMailConvertMessageCharset(QELContext* context, QELMailMessage* message, const char* charset,
                                      u8* changed, u32 visitFlags)
{
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailConvertMessageCharset null message");
    QEL_MAIL_JOURNAL_HERE("QELMailConvertMessageCharset");
    if (charset)
        QELDBG_SetText(qelMailJournalHere_.Node(), "charset", charset);
    else
        QELDBG_SetBoolean(qelMailJournalHere_.Node(), "best", true);
    if (charset == nullptr) {
        QELError error = kQELError_CharsetConversion;
        for (const char* guess : kQELMailCharsetGuessOrder) {
            error = QELMailConvertMessageCharset(context, message, guess, changed, visitFlags);
            if (error != kQELError_CharsetConversion)
                break;
        }
        return error;
    }
    MessageConversion state{context, charset, changed, visitFlags};
    if (QELError error =
            QELMailVisitParts(message->topPart.get(), visitFlags, sConvertMessagePartProc, &state, kWalkDepth))
        return error;
    return Guard([&]() { return sConvertSubject(context, message, charset, changed); });
}

QELError QELMailHomogenizeMessageCharsets(QELContext* context, QELMailMessage* message)
{
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailHomogenizeMessageCharsets null message");
    QEL_MAIL_JOURNAL_HERE("QELMailHomogenizeMessageCharsets");
    const u64 node = qelMailJournalHere_.Node();
    return Guard([&]() -> QELError {
        QELMailMainCharsetState main{context, std::nullopt};
        if (QELError error = QELMailIterateParts(message->topPart.get(), sFindMainCharsetProc, &main, kWalkDepth))
            return error;
        if (!main.selectedCharset || main.selectedCharset->empty())
            return QELError{0};
        std::string preferred = *main.selectedCharset;
        QELDBG_SetText(node, "preferred", preferred.c_str());
        // A preferred charset outside the allowed targets fails at once.
        QELError error = QELMailIsAllowedTargetCharset(preferred.c_str())
                             ? sHomogenizeTo(context, message, preferred.c_str())
                             : kQELError_CharsetConversion;
        if (error == kQELError_CharsetConversion && !CaseEqual(preferred, "utf-8")) {
            QELDBG_SetNote(node, "Fallback to utf-8");
            preferred = "utf-8";
            error = sHomogenizeTo(context, message, preferred.c_str());
        }
        QELDBG_SetText(node, "final", preferred.c_str());
        return error;
    });
}

QELError QELMailSetHeaderValueUTF8(QELContext* context, QELMailMessage* message, QELMailHeaders* headers,
                                   const char* name, const char* valueUTF8, u8 append, const char* charset)
{
    if (context == nullptr || headers == nullptr || name == nullptr || valueUTF8 == nullptr ||
        (message == nullptr && headers->part == nullptr))
        return QELProxyLogResult(kQELError_BadParameters, "QELMailSetHeaderValueUTF8 bad parameters");
    return Guard([&]() -> QELError {
        std::string chosen = charset ? QELMailGetOfficialCharsetName(charset) : sHeaderCharset(message);
        char* text = nullptr;
        // A charset outside the allowed targets counts as one the value
        // cannot be written in.
        QELError error = QELMailIsAllowedTargetCharset(chosen.c_str())
                             ? QELMailRFC2047Encode(valueUTF8, &text, chosen.c_str())
                             : kQELError_CharsetConversion;
        bool fellBack = false;
        if (error && error != kQELError_OutOfMemory) {
            fellBack = true;
            error = QELMailRFC2047Encode(valueUTF8, &text, "UTF-8");
        }
        if (error)
            return error;
        const CString encoded(text);
        if ((error = QELMailSetHeaderValue(context, headers, name, encoded.get(), append)))
            return error;
        if (fellBack && message) {
            // Signed or encrypted bodies must stay as they are.
            u8 secured = 0;
            error = QELMailIsPartSecured(message->topPart.get(), 1, 1, &secured);
            if (!error && !secured)
                error = QELMailHomogenizeMessageCharsets(context, message);
        }
        if (message && headers == message->headers.get())
            QELMailInvalidateMessageCache(message);
        return error;
    });
}
