// Placing annotation text and footers in plain, enriched and HTML bodies;
// see text_placement.h.
#include "mail/annotation_text/text_placement.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/codec/charset_convert.h"
#include "mail/codec/charset_names.h"
#include "mail/html/html_escape.h"
#include "mail/html/html_tokenizer.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace qelmail;

namespace {

constexpr std::string_view kBlockStyle =
    " style='background: %s; font-family: Franklin Gothic Medium, Lucida Grande, Lucida Sans Unicode, Arial, "
    "Helvetica, sans-serif; color: black; font-size: smaller; ; padding: .3em; margin .2em; border-style: solid; "
    "border-width: %s; border-color: %s'>\r\n";
constexpr char kGoodBackground[] = "#DAE5F2";
constexpr char kGoodBorder[] = "#C3D4E5";
constexpr char kBadBackground[] = "#F2E2DA";
constexpr char kBadBorder[] = "#E5CFC3";
constexpr char kJISToASCII[] = "\x1b(B";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CBuffer = std::unique_ptr<char, FreeDeleter>;

// The style of a block with its colours and border widths filled in.
std::string sStyle(bool bad, std::string_view widths)
{
    std::string out;
    size_t hole = 0;
    const std::string_view fills[] = {bad ? kBadBackground : kGoodBackground, widths,
                                       bad ? kBadBorder : kGoodBorder};
    for (size_t at = 0; at < kBlockStyle.size();) {
        if (kBlockStyle.compare(at, 2, "%s") == 0) {
            out += fills[hole++];
            at += 2;
        } else {
            out += kBlockStyle[at++];
        }
    }
    return out;
}

std::string sBlock(std::string_view html, bool bad, std::string_view tag, std::string_view widths,
                   std::string_view closer)
{
    if (html.empty())
        return {};
    std::string out = "<" + std::string(tag) + sStyle(bad, widths);
    out += html;
    out += closer;
    return out;
}

std::string sBorderOpener(bool bad)
{
    return std::string("<DIv style='border-style: solid; border-width: 1 2 1 2; border-color: ") +
           (bad ? kBadBorder : kGoodBorder) + "; padding: 1.2em 1.2em 1.2em 1.4em'>\r\n";
}

// True when the last escape in `text` leaves ISO-2022-JP outside ASCII.
bool sEndsOutsideASCII(std::string_view text)
{
    const size_t escape = text.rfind('\x1b');
    return escape != std::string_view::npos && text.compare(escape, 3, kJISToASCII) != 0;
}

// A block placed after Japanese-mode text starts by switching to ASCII.
std::string sAfterJIS(std::string_view before, std::string_view block)
{
    if (block.empty() || block.front() == '\x1b' || !sEndsOutsideASCII(before))
        return std::string(block);
    return kJISToASCII + std::string(block);
}

QELError sSectionBytes(QELMailPart* part, u32 index, std::string& out)
{
    QELMailBytes decoded;
    if (QELError error = QELMailAppendLeafPartSegmentToIOVec(part, decoded.get(), 1, index))
        return error;
    out = Flat(decoded);
    return 0;
}

QELError sDecodeAll(QELContext* context, QELMailPart* part)
{
    auto& sections = part->leaf.sections;
    std::vector<std::unique_ptr<QELMailBytes>> made(sections.size());
    for (u32 j = 0; j < sections.size(); ++j) {
        made[j] = std::make_unique<QELMailBytes>();
        if (QELError error = QELMailAppendLeafPartSegmentToIOVec(part, made[j]->get(), 1, j))
            return error;
    }
    if (QELError error = QELMailSetPartTransferEncodingHeader(context, part, "8BIT"))
        return error;
    for (u32 j = 0; j < sections.size(); ++j)
        std::swap(sections[j]->data.v, made[j]->v);
    QELMailInvalidatePartCache(part);
    QELMailPartChangedInt(part, false, true);
    return 0;
}

} // namespace

bool QELMailIsPartBelowMultipartSigned(const QELMailPart* part)
{
    for (const QELMailPart* up = part ? part->parent : nullptr; up; up = up->parent) {
        if (up->kind == kQELMailPartMultipart && QELMailIsPartOfType(up, "multipart", "signed"))
            return true;
    }
    return false;
}

QELError QELMailDecodeLeafSectionsInPlace(QELContext* context, QELMailPart* part)
{
    if (part == nullptr || part->kind != kQELMailPartLeaf)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailDecodeLeafSectionsInPlace not a leaf");
    if (!CaseEqual(part->transferEncoding, "quoted-printable") && !CaseEqual(part->transferEncoding, "base64"))
        return 0;
    return Guard([&]() { return sDecodeAll(context, part); });
}

QELError QELMailMarkLeafRewritten(QELContext* context, QELMailPart* part)
{
    if (QELError error = QELMailDecodeLeafSectionsInPlace(context, part))
        return error;
    QELMailInvalidatePartCache(part);
    return QELMailSetPartTransferEncodingHeader(context, part, "8BIT");
}

QELError QELMailEnsureGapAfterBody(QELMailPart* part, u32 index, u8 enriched)
{
    if (part == nullptr || part->kind != kQELMailPartLeaf || index >= part->leaf.sections.size())
        return QELProxyLogResult(kQELError_BadParameters, "sEnsureGapAfterBody");
    const QELIOVec* body = part->leaf.sections[index]->data.get();
    auto ends = [&](std::string_view tail) {
        return QELIOVecEndsWith(body, reinterpret_cast<const u8*>(tail.data()), static_cast<u32>(tail.size()));
    };
    const QELMailHeaderParameter* format = QELMailPeekPartHeaderParameter(part, "Content-Type", "format");
    const bool flowed = !enriched && format && CaseEqual(format->value, "flowed");
    const char* gap = nullptr;
    if (enriched)
        gap = ends("\r\n") ? "\r\n\r\n" : "\r\n\r\n\r\n";
    else if (!flowed)
        gap = ends("\r\n") ? "\r\n" : "\r\n\r\n";
    else if (ends(" \r\n"))
        gap = "\r\n\r\n";
    else if (ends("\r\n"))
        gap = "\r\n";
    else if (ends("\r\n "))
        gap = "\r\n\r\n";
    else if (ends(" "))
        gap = "\r\n\r\n\r\n";
    else
        gap = "\r\n\r\n";
    QELMailInvalidatePartCache(part);
    QELMailPartChangedInt(part, false, true);
    return QELIOVecAppendData(part->leaf.sections[index]->data.get(), gap, static_cast<u32>(std::strlen(gap)),
                              kQELIOVecReference);
}

void QELMailEscapeTextEnriched(std::string& text)
{
    if (text.find_first_of("<\r") == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        if (c == '<')
            out += "<<";
        else if (c == '\r')
            out += "\r\n\r";
        else
            out += c;
    }
    text.swap(out);
}

QELError QELMailHTMLifyText(std::string_view text, u8 escapeNonASCII, const char* charset, std::string& html)
{
    html.clear();
    char* escaped = nullptr;
    u32 length = 0;
    if (QELError error = QELMailEscapeForHTML(text.data(), static_cast<u32>(text.size()), &escaped, &length))
        return error;
    const CBuffer keptEscaped(escaped);
    if (!escapeNonASCII) {
        html.assign(escaped, length);
        return 0;
    }
    if (charset && *charset && QELMailIsAllowedTargetCharset(charset)) {
        u8* converted = nullptr;
        u32 convertedLength = 0;
        if (QELMailConvertCharacters("utf-8", charset, reinterpret_cast<const u8*>(escaped), length, &converted,
                                     &convertedLength, 0) == 0) {
            const CBuffer kept(reinterpret_cast<char*>(converted));
            html.assign(reinterpret_cast<const char*>(converted), convertedLength);
            return 0;
        }
    }
    char* references = nullptr;
    u32 referencesLength = 0;
    if (QELError error = QELHTMLEscapeNonASCIICharacters(escaped, length, &references, &referencesLength))
        return error;
    const CBuffer kept(references);
    html.assign(references, referencesLength);
    return 0;
}

std::string QELMailHTMLHeadBlock(std::string_view html, bool bad)
{
    return sBlock(html, bad, "DiV", "2 2 1 2", "</DiV>");
}

std::string QELMailHTMLFootBlock(std::string_view html, bool bad)
{
    return sBlock(html, bad, "dIV", "1 2 2 2", "</dIV>&nbsp;");
}

QELError QELMailApplyHeaderFooterToHTMLSection(QELMailPart* part, u8 bad, u32 index, std::string_view head,
                                               std::string_view foot, u8 border, const char* charset)
{
    if (part == nullptr || part->kind != kQELMailPartLeaf || index >= part->leaf.sections.size())
        return QELProxyLogResult(kQELError_BadParameters, "sApplyHeaderFooterToHTMLSection");
    return Guard([&]() -> QELError {
        std::string bytes;
        if (QELError error = sSectionBytes(part, index, bytes))
            return error;
        if (bytes.empty())
            bytes = " ";
        const char* body = nullptr;
        u32 bodyLength = 0;
        QELMailFindHTMLBody(bytes.data(), static_cast<u32>(bytes.size()), &body, &bodyLength);
        const size_t start = body ? static_cast<size_t>(body - bytes.data()) : 0;
        const size_t end = body ? start + bodyLength : bytes.size();
        const std::string_view all(bytes);
        std::string headBlock(head), footBlock(foot);
        if (charset && CaseEqual(charset, "ISO-2022-JP")) {
            headBlock = sAfterJIS(all.substr(0, start), head);
            footBlock = sAfterJIS(all.substr(start, end - start), foot);
        }
        std::string out;
        out.reserve(bytes.size() + head.size() + foot.size() + 160);
        out.append(all.substr(0, start));
        out += headBlock;
        if (border)
            out += sBorderOpener(bad != 0);
        out.append(all.substr(start, end - start));
        if (border)
            out += "</DIv>";
        out += footBlock;
        out.append(all.substr(end));
        QELMailBytes made;
        if (QELError error = AppendText(made, out))
            return error;
        std::swap(part->leaf.sections[index]->data.v, made.v);
        QELMailInvalidatePartCache(part);
        QELMailPartChangedInt(part, false, true);
        return QELError{0};
    });
}
