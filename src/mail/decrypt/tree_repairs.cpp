// Normalising the special HTML attachment into the body's alternative, and
// repairing a multipart/encrypted that Exchange rebuilt as multipart/mixed.
#include "mail/decrypt/tree_repairs.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/decrypt/decrypt_html_kinds.h"
#include "mail/decrypt/decrypt_replace.h"
#include "mail/edit/tree_edits.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_iterator.h"
#include "mail/walk/part_predicates.h"

#include <string>
#include <string_view>
#include <strings.h>

namespace {

// What the children of a multipart/mixed hold, counted.
struct ChildScan {
    QELMailPart* special = nullptr;
    QELMailPart* related = nullptr;
    QELMailPart* alternative = nullptr;
    QELMailPart* body = nullptr;
    u32 specials = 0;
    u32 relateds = 0;
    u32 alternatives = 0;
    u32 bodies = 0;
};

bool sIsBody(QELMailPart* part)
{
    return QELMailIsPartLeaf(part) && !QELMailGetPartIsAttachmentFlag(part) &&
           (QELMailIsPartTextPlain(part, nullptr) || QELMailIsPartTextHTML(part, nullptr));
}

void sCount(QELMailPart* part, QELMailPart*& first, u32& count)
{
    if (first == nullptr)
        first = part;
    ++count;
}

ChildScan sScanChildren(QELMailPart* mixed)
{
    ChildScan scan;
    const u32 count = QELMailGetPartMultipartCount(mixed);
    for (u32 i = 0; i < count; ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(mixed, i);
        if (sIsSpecialHTMLAttachment(child))
            sCount(child, scan.special, scan.specials);
        else if (QELMailIsPartOfType(child, "multipart", "related"))
            sCount(child, scan.related, scan.relateds);
        else if (QELMailIsPartMultipartAlternative(child))
            sCount(child, scan.alternative, scan.alternatives);
        else if (sIsBody(child))
            sCount(child, scan.body, scan.bodies);
    }
    return scan;
}

QELMailPart* sFirstChild(QELMailPart* multipart, bool (*test)(QELMailPart*), QELMailPart* skip = nullptr)
{
    const u32 count = QELMailGetPartMultipartCount(multipart);
    for (u32 i = 0; i < count; ++i) {
        QELMailPart* child = QELMailPeekPartMultipartSubPart(multipart, i);
        if (child != skip && test(child))
            return child;
    }
    return nullptr;
}

bool sIsAlternativeOrPlain(QELMailPart* part)
{
    return QELMailIsPartMultipartAlternative(part) || QELMailIsPartTextPlain(part, nullptr);
}

bool sIsHTML(QELMailPart* part)
{
    return QELMailIsPartTextHTML(part, nullptr) != 0;
}

// Inside a multipart/related beside the special attachment: its first
// alternative or plain text. Either of them twice, or one without the
// other, leaves it to the second form.
QELMailPart* sRelatedTarget(const ChildScan& scan)
{
    if (scan.specials != 1 || scan.relateds != 1)
        return nullptr;
    return sFirstChild(scan.related, &sIsAlternativeOrPlain);
}

// Beside the special attachment: the alternative's HTML member, the
// alternative, or the lone body. Two of them make the body ambiguous.
QELMailPart* sBodyTarget(const ChildScan& scan)
{
    if (scan.specials != 1 || scan.alternatives + scan.bodies > 1)
        return nullptr;
    if (scan.alternative != nullptr) {
        QELMailPart* html = sFirstChild(scan.alternative, &sIsHTML);
        return html != nullptr ? html : scan.alternative;
    }
    return scan.body;
}

// The multipart the special attachment goes into: the HTML member's parent,
// or a new alternative around a plain body.
QELError sFitTarget(QELMailDecryptAndVerifyContext* context, QELMailPart*& target)
{
    if (QELMailIsPartTextHTML(target, nullptr)) {
        target = QELMailPeekPartParent(target);
    } else if (QELMailIsPartText(target, nullptr, nullptr)) {
        QELMailPart* alternative = nullptr;
        QELError error = QELMailNewMultipart(context->sdkContext, "alternative", nullptr, &alternative);
        u8 merged = 0;
        if (!error)
            error = QELMailReplacePartWithPart(target, alternative, &merged);
        if (!error && merged)
            error = kQELError_InternalError;
        if (error) {
            QELMailDeletePart(alternative);
            return error;
        }
        if ((error = QELMailAppendChildPart(alternative, target, 0))) {
            // Put the body back rather than lose it.
            QELMailReplacePartWithPart(alternative, target, nullptr);
            QELMailDeletePart(alternative);
            return error;
        }
        QELMailInvalidatePartCache(alternative);
        target = alternative;
    }
    return target != nullptr && QELMailIsPartMultipart(target) ? 0 : kQELError_InternalError;
}

bool sIsInline(QELMailPart* part)
{
    const char* value = QELMailPeekHeaderValue(QELMailPeekPartHeaders(part), "Content-Disposition");
    return value != nullptr && strcasecmp(value, "inline") == 0;
}

// The type written in a saved Content-Type value, up to its parameters.
bool sSavedTypeIsCalendar(QELMailPart* part)
{
    const std::string name = std::string(kQELMailSavedHeaderPrefix) + "Content-Type";
    const char* value = QELMailPeekHeaderValue(QELMailPeekPartHeaders(part), name.c_str());
    if (value == nullptr)
        return false;
    std::string_view text(value);
    text = text.substr(0, text.find_first_of("; \t\r\n"));
    return text.size() == 13 && strncasecmp(text.data(), "text/calendar", 13) == 0;
}

// An invitation sent with the HTML body travels with it.
bool sIsCalendarCompanion(QELMailPart* part)
{
    const bool realAttachment = QELMailGetPartIsAttachmentFlag(part) && !sIsInline(part);
    return !realAttachment && (QELMailIsPartOfType(part, "text", "calendar") || sSavedTypeIsCalendar(part));
}

// Moves the part to the end of the multipart; a part the move dropped is
// freed, not leaked.
QELError sMoveToEnd(QELMailPart* part, QELMailPart* multipart)
{
    const QELError error = QELMailAppendChildPart(multipart, part, 0);
    if (error && QELMailPeekPartParent(part) == nullptr)
        QELMailDeletePart(part);
    QELMailInvalidatePartCache(multipart);
    return error;
}

QELError sNormalize(QELMailDecryptAndVerifyContext* context, QELMailPart* mixed)
{
    ChildScan scan = sScanChildren(mixed);
    QELMailPart* target = sRelatedTarget(scan);
    if (target == nullptr)
        target = sBodyTarget(scan);
    if (target == nullptr)
        return 0;
    QELMailPart* special = scan.special;
    QELError error = sFitTarget(context, target);
    if (error)
        return error;
    // The HTML member the special attachment replaces (never the attachment
    // itself, which may be a decoded text/html).
    if (QELMailPart* html = sFirstChild(target, &sIsHTML, special))
        QELMailDeletePart(html);
    QELMailPart* calendar = sFirstChild(QELMailPeekPartParent(special), &sIsCalendarCompanion, special);
    if ((error = sMoveToEnd(special, target)))
        return error;
    if (calendar == nullptr)
        return 0;
    context->movedCompanions.push_back(calendar);
    return sMoveToEnd(calendar, target);
}

bool sKeptByRepair(QELMailPart* part)
{
    return QELMailIsPartOfType(part, "application", "pgp-encrypted") ||
           QELMailIsPartOfType(part, "application", "octet-stream");
}

QELError sDropOtherChildren(QELMailPart* multipart)
{
    QELMailPartIter* iter = nullptr;
    QELError error = QELMailNewPartIterFromMultipart(multipart, &iter);
    QELMailPart* child = nullptr;
    while (!error && !(error = QELMailPartIterNext(iter, &child))) {
        if (sKeptByRepair(child))
            continue;
        if (!(error = QELMailPartIterRemovePart(iter)))
            QELMailDeletePart(child);
    }
    QELMailFreePartIter(iter);
    return error == kQELError_EndOfIteration ? 0 : error;
}

} // namespace

QELError sNormalizeSpecialCases(QELMailDecryptAndVerifyContext* context, QELMailPart* part)
{
    if (!QELMailIsPartMultipartMixed(part) || QELMailGetPartMultipartCount(part) < 2)
        return 0;
    QELMailJournalScope node("sNormalizeSpecialCases");
    const QELError error = sNormalize(context, part);
    return error ? QELProxyLogResult(error, "sNormalizeSpecialCases") : 0;
}

QELError sFixExchangePluginModifiedMultipartEncrypted(QELMailDecryptAndVerifyContext* context, QELMailPart* part)
{
    if (!sIsExchangePluginModifiedMultipartEncrypted(part))
        return 0;
    // The protocol is quoted: '/' may not stand in a bare parameter value.
    std::string value = "multipart/encrypted; protocol=\"application/pgp-encrypted\";\r\n  boundary=\"";
    for (const char c : part->multipart.boundary) {
        if (c == '"' || c == '\\')
            value += '\\';
        value += c;
    }
    value += '"';
    QELError error = QELMailSetHeaderValue(context->sdkContext, QELMailPeekPartHeaders(part), "Content-Type",
                                           value.c_str(), 0);
    if (!error)
        error = QELMailPartHeaderChanged(part, "Content-Type");
    if (!error)
        error = sDropOtherChildren(part);
    return error ? QELProxyLogResult(error, "sFixExchangePluginModifiedMultipartEncrypted") : 0;
}
