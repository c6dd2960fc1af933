// Footers (trailers): the host's text footer after every plain and enriched
// body, its HTML footer (or the text one, escaped) at the end of every HTML
// body. Content that a signature covers is never written into.
#include "mail/annotation_text/message_trailers.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/annotation_text/text_placement.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/charset_names.h"
#include "mail/edit/charset_tree.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/edit/tree_edits.h"
#include "mail/html/html_escape.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace qelmail;

namespace {

constexpr i32 kWalkDepth = 30;

struct FooterRecord {
    QELContext* context;
    std::string_view text;
    std::string_view html;
    bool hasHTML;
    u8 appended;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The footer as HTML for a part in `charset`, inside its own block.
QELError sMakeHTMLTrailer(std::string_view footer, bool isHTML, const char* charset, std::string& out)
{
    out.clear();
    if (footer.empty())
        return 0;
    std::string html;
    if (!isHTML) {
        if (QELError error = QELMailHTMLifyText(footer, 1, charset, html))
            return error;
    } else if (charset == nullptr || !CaseEqual(charset, "utf-8")) {
        char* references = nullptr;
        u32 length = 0;
        if (QELError error = QELHTMLEscapeNonASCIICharacters(footer.data(), static_cast<u32>(footer.size()),
                                                             &references, &length))
            return error;
        const std::unique_ptr<char, FreeDeleter> kept(references);
        html.assign(references, length);
    } else {
        html.assign(footer);
    }
    out = "<dIv>" + html + "</dIv>&nbsp;";
    return 0;
}

// The footer in the charset of an armored or clear-signed part, whose own
// bytes must not be converted: what the charset cannot carry is dropped.
QELError sFooterInPartCharset(std::string_view footer, const char* charset, std::string& out)
{
    const char* target = charset && QELMailIsAllowedTargetCharset(charset) ? charset : "US-ASCII";
    u8* converted = nullptr;
    u32 length = 0;
    if (QELError error = QELMailConvertCharacters("utf-8", target, reinterpret_cast<const u8*>(footer.data()),
                                                  static_cast<u32>(footer.size()), &converted, &length, 1))
        return error;
    const std::unique_ptr<u8, FreeDeleter> kept(converted);
    out.assign(reinterpret_cast<const char*>(converted), length);
    return 0;
}

QELError sAppendTextFooter(FooterRecord& record, QELMailPart* part, bool enriched, bool secured, const char* charset)
{
    const u32 last = static_cast<u32>(part->leaf.sections.size() - 1);
    if (QELError error = QELMailEnsureGapAfterBody(part, last, enriched))
        return error;
    std::string footer(record.text);
    if (enriched)
        QELMailEscapeTextEnriched(footer);
    const char* sectionCharset = "utf-8";
    if (secured) {
        std::string converted;
        if (QELError error = sFooterInPartCharset(footer, charset, converted))
            return error;
        footer.swap(converted);
        sectionCharset = charset;
    }
    QELMailBytes bytes;
    if (QELError error = AppendText(bytes, footer))
        return error;
    return QELMailAppendLeafPartIOVecCopy(record.context, part, bytes.get(), sectionCharset, nullptr, 1);
}

QELError sAppendHTMLFooter(FooterRecord& record, QELMailPart* part, const char* charset)
{
    std::string trailer;
    const std::string_view footer = record.hasHTML ? record.html : record.text;
    if (QELError error = sMakeHTMLTrailer(footer, record.hasHTML, charset, trailer))
        return error;
    if (trailer.empty())
        return 0;
    const u32 last = static_cast<u32>(part->leaf.sections.size() - 1);
    return QELMailApplyHeaderFooterToHTMLSection(part, 0, last, {}, trailer, 0, charset);
}

QELError sAppendTrailer(FooterRecord& record, QELMailPart* part)
{
    const char* charset = nullptr;
    if (!QELMailIsPartText(part, nullptr, &charset) || part->attachment || QELMailIsPartEmpty(part) ||
        QELMailIsPartBelowMultipartSigned(part))
        return 0;
    const u32 type = QELMailGetPartContentType(part);
    if (type != kQELMailContentPlain && type != kQELMailContentEnriched && type != kQELMailContentHTML)
        return 0;
    // An armored or clear-signed body keeps its charset: its signature
    // covers those bytes.
    u8 secured = 0;
    if (QELError error = QELMailIsPartSecured(part, 1, 0, &secured))
        return error;
    if (QELError error = QELMailDecodeLeafPart(record.context, part))
        return error;
    const std::string partCharset = charset ? charset : "";
    charset = partCharset.empty() ? nullptr : partCharset.c_str();
    QELError error = type == kQELMailContentHTML
                         ? sAppendHTMLFooter(record, part, charset)
                         : sAppendTextFooter(record, part, type == kQELMailContentEnriched, secured, charset);
    if (!error && !secured)
        error = QELMailConvertPartCharset(record.context, part, nullptr, nullptr);
    if (!error)
        error = QELMailEncodePartForInternet(record.context, part, 1, 0, 0);
    if (!error)
        record.appended = 1;
    return error;
}

QELError sAppendTrailerProc(QELMailPart* part, void* user)
{
    auto* record = static_cast<FooterRecord*>(user);
    return Guard([&]() { return sAppendTrailer(*record, part); });
}

} // namespace

QELError QELMailAddTrailerToMessageInt(QELContext* context, QELMailMessage* message, const u8* textFooter,
                                       u32 textLength, const u8* htmlFooter, u32 htmlLength, u8* appended)
{
    if (appended)
        *appended = 0;
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (message == nullptr || top == nullptr || textFooter == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailAddTrailerToMessage");
    FooterRecord record{context,
                        {reinterpret_cast<const char*>(textFooter), textLength},
                        {htmlFooter ? reinterpret_cast<const char*>(htmlFooter) : "", htmlFooter ? htmlLength : 0},
                        htmlFooter != nullptr && htmlLength != 0,
                        0};
    const QELError error = QELMailIterateParts(top, sAppendTrailerProc, &record, kWalkDepth);
    if (appended)
        *appended = record.appended;
    return error ? QELProxyLogResult(error, "QELMailAddTrailerToMessage") : 0;
}

QELError QELMailAddTrailerToMessage(QELContext* context, QELMailMessage* message, const u8* textFooter,
                                    u32 textLength, const u8* htmlFooter, u32 htmlLength)
{
    return QELMailAddTrailerToMessageInt(context, message, textFooter, textLength, htmlFooter, htmlLength, nullptr);
}
