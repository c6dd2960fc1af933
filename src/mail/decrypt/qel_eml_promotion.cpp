// A message whose whole content was a decrypted message (QEL-EML) becomes
// that message: from the same sender in place of the outer one, from
// another sender beside the outer message kept as "Original.eml". The
// inner originator headers count only when something checked them.
#include "mail/decrypt/whole_parts.h"

#include "QELerrors.h"
#include "core/log/logging.h"
#include "mail/address/address_match.h"
#include "mail/address/message_addresses.h"
#include "mail/address/notes_address.h"
#include "mail/annotate/part_annotation.h"
#include "mail/decrypt/decrypt_walk.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_predicates.h"
#include "mail/walk/part_visitor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr char kEmbeddedHeader[] = "Content-Type: message/rfc822\r\n";

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

struct Search {
    QELMailPart* candidate = nullptr;
    bool refused = false;
};

// One decrypted whole message and nothing else protected beside it.
QELError sExamine(QELMailPart* part, void* user)
{
    auto* search = static_cast<Search*>(user);
    const QELMailAnnotation* annotation = QELMailPeekPartAnnotation(part, 0);
    if (QELMailIsPartRFC822Message(part)) {
        if (QELMailGetAnnotationEncodingFormat(annotation) != 'E' || search->candidate != nullptr)
            search->refused = true;
        else
            search->candidate = part;
    } else if (QELMailIsAnnotationEncrypted(annotation) || QELMailIsAnnotationSigned(annotation)) {
        search->refused = true;
    }
    return search->refused ? kQELError_EndOfIteration : 0;
}

QELError sFirstFromAddress(QELMailMessage* message, OwnedText& address)
{
    QELMIMEMessageMailbox* list = nullptr;
    if (QELMailGetMessageAddresses(message, "From", &list) != 0 || list == nullptr)
        return 0;
    QELError error = 0;
    if (list->address != nullptr && *list->address != '\0') {
        address.reset(strdup(list->address));
        error = address ? 0 : kQELError_OutOfMemory;
    }
    QELMIMEMessageFreeMailboxList(list);
    return error;
}

// The inner sender names the message only when it is the outer sender, or
// a verified signature by a key of ours carries exactly that address.
bool sInnerSenderChecked(QELMailDecryptAndVerifyContext* context, QELMailPart* candidate, const char* outer,
                         const char* inner)
{
    if (inner == nullptr)
        return false;
    if (outer != nullptr && QELMailCompareEmails(outer, inner))
        return true;
    const QELMailAnnotation* annotation = QELMailPeekPartAnnotation(candidate, 0);
    if (!QELMailIsAnnotationSigned(annotation) || !QELMailIsAnnotationVerified(annotation) ||
        !QELMailIsAnnotationKnownKey(annotation) || context->options->keyDB == nullptr)
        return false;
    const QELKeyID id = QELMailGetAnnotationSigningKeyID(annotation);
    QELKeyDBObj* key = nullptr;
    if (QELFindKeyByKeyID(context->options->keyDB, &id, &key) != 0 || key == nullptr)
        return false;
    u8 exact = 0;
    return sMatchEmailToKey(inner, key, 0, exact, nullptr, nullptr, nullptr) == 0 && exact;
}

bool sIsOriginator(const char* name)
{
    return strcasecmp(name, "From") == 0 || strcasecmp(name, "Sender") == 0 || strcasecmp(name, "Reply-To") == 0;
}

QELError sHeaderText(QELMailHeader* header, QELMailBytes& text)
{
    text.Clear();
    return QELMailAppendHeaderToIOVec(text.get(), header, 1);
}

QELError sAddHeader(QELContext* context, QELMailHeaders* list, QELMailHeader* header, u8 append)
{
    QELMailBytes text;
    const u8* bytes = nullptr;
    u32 length = 0;
    QELError error = sHeaderText(header, text);
    if (!error)
        error = QELIOVecPeekData(text.get(), &bytes, &length);
    return error ? error : QELMailAddHeadersFromData(context, list, bytes, length, append, 1);
}

// The inner headers replace the outer ones of their names; inner Received
// lines the outer message lacks are added; Message-ID stays the outer one.
QELError sMergeHeaders(QELContext* context, QELMailMessage* outer, QELMailMessage* inner, bool originatorsChecked)
{
    QELMailHeaders* outerList = QELMailPeekMessageHeaders(outer);
    QELMailHeaders* innerList = QELMailPeekMessageHeaders(inner);
    std::vector<std::string> received;
    for (u32 i = 0; i < QELMailGetHeaderCount(outerList); ++i) {
        QELMailHeader* header = QELMailPeekHeaderAtIndex(outerList, i);
        const char* value = QELMailPeekHeaderValue_QELMailHeaderRef(header);
        if (strcasecmp(QELMailPeekHeaderName(header), "Received") == 0)
            received.emplace_back(value != nullptr ? value : "");
    }
    std::set<std::string> replaced;
    for (u32 i = 0; i < QELMailGetHeaderCount(innerList); ++i) {
        QELMailHeader* header = QELMailPeekHeaderAtIndex(innerList, i);
        std::string name = QELMailPeekHeaderName(header);
        for (char& c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        QELError error = 0;
        if (name == "received") {
            const char* value = QELMailPeekHeaderValue_QELMailHeaderRef(header);
            const std::string text = value != nullptr ? value : "";
            bool known = false;
            for (const std::string& outerValue : received)
                known = known || outerValue == text;
            if (!known)
                error = sAddHeader(context, outerList, header, 1);
        } else if (name != "message-id" && (originatorsChecked || !sIsOriginator(name.c_str()))) {
            // The first of a name replaces the outer ones, later ones join it.
            error = sAddHeader(context, outerList, header, replaced.insert(name).second ? 0 : 1);
        }
        if (error)
            return error;
    }
    return 0;
}

// Another sender: the outer message, every header of it, goes beside the
// decrypted one as "Original.eml".
QELError sKeepOriginal(QELMailDecryptAndVerifyContext* context, QELMailMessage* message, QELMailPart* innerTop)
{
    QELContext* sdk = context->sdkContext;
    QELMailPart* outerTop = QELMailPeekMessageTopPart(message);
    QELMailReplaceMultipartWithOnlyChild(&outerTop, 0);
    QELMailBytes headers;
    const u8* text = nullptr;
    u32 length = 0;
    QELError error = QELMailAppendHeadersToIOVec(headers.get(), QELMailPeekMessageHeaders(message), 1);
    if (!error)
        error = QELIOVecPeekData(headers.get(), &text, &length);
    QELMailMessage* made = nullptr;
    if (!error)
        error = QELMailNewMessageWithRootPart(sdk, text, length, outerTop, &made);
    if (error)
        return error;
    const QELMailOwnedMessage original(made);
    const QELMailAnnotationPtr empty(QELMailNewAnnotation());
    if (!empty)
        return kQELError_OutOfMemory;
    QELMailPart* part = nullptr;
    error = QELMailNewEmbeddedMessagePartFromMessage(sdk, empty.get(), reinterpret_cast<const u8*>(kEmbeddedHeader),
                                                     sizeof(kEmbeddedHeader) - 1, original.get(), &part);
    QELMailOwnedPart originalPart(part);
    if (!error)
        error = QELMailSetPartFileName(sdk, part, "Original.eml", nullptr, 1);
    QELMailPart* mixed = nullptr;
    if (!error)
        error = QELMailNewMultipart(sdk, "mixed", nullptr, &mixed);
    QELMailOwnedPart ownedMixed(mixed);
    if (!error && !(error = QELMailAppendChildPart(mixed, innerTop, 0)) &&
        !(error = QELMailAppendChildPart(mixed, originalPart.get(), 0))) {
        originalPart.release();
        QELMailSetMessageTopPart(message, ownedMixed.release());
        return 0;
    }
    // The outer top part goes back where it was; the inner one stays the
    // caller's.
    QELMailRemovePart(innerTop);
    QELMailPart* back = QELMailPeekMessageTopPart(original.get());
    QELMailRemovePart(back);
    QELMailSetMessageTopPart(message, back);
    return error;
}

QELError sPromote(QELMailDecryptAndVerifyContext* context, QELMailMessage* message, QELMailPart* candidate,
                  const char* sender)
{
    QELMailMessage* inner = QELMailPeekEmbeddedMessagePartMessage(candidate);
    QELMailPart* innerTop = QELMailPeekMessageTopPart(inner);
    if (innerTop == nullptr)
        return 0;
    OwnedText outerSender;
    OwnedText innerSender;
    QELError error = 0;
    if (sender != nullptr)
        outerSender.reset(strdup(sender));
    if ((sender != nullptr && !outerSender) ||
        (sender == nullptr && (error = sFirstFromAddress(message, outerSender))) ||
        (error = sFirstFromAddress(inner, innerSender)))
        return error ? error : kQELError_OutOfMemory;
    QELMailPart* outerTop = QELMailPeekMessageTopPart(message);
    const bool wasTop = outerTop == candidate;
    QELMailRemovePart(candidate);
    const QELMailOwnedPart ownedCandidate(candidate);
    const bool sameSender = outerSender && innerSender && QELMailCompareEmails(outerSender.get(), innerSender.get());
    const bool checked = sInnerSenderChecked(context, candidate, outerSender.get(), innerSender.get());
    if ((error = sSetOrMergeAnnotation(context->sdkContext, candidate, innerTop)) ||
        (!wasTop && (error = sSetOrMergeAnnotation(context->sdkContext, outerTop, innerTop))))
        return error;
    QELMailRemovePart(innerTop);
    if (!outerSender || !innerSender || sameSender || wasTop) {
        if (!wasTop)
            QELMailDeletePart(outerTop);
        QELMailSetMessageTopPart(message, innerTop);
    } else if ((error = sKeepOriginal(context, message, innerTop))) {
        QELMailDeletePart(innerTop);
        return error;
    }
    return sMergeHeaders(context->sdkContext, message, inner, checked);
}

} // namespace

QELError sSetOrMergeAnnotation(QELContext* context, QELMailPart* from, QELMailPart* to)
{
    const QELMailAnnotation* source = QELMailPeekPartAnnotation(from, 0);
    if (source == nullptr)
        return 0;
    if (QELMailAnnotation* own = QELMailPeekPartAnnotation(to, 0)) {
        QELMailMergeAnnotation(own, source);
        return 0;
    }
    return QELMailSetPartAnnotation(context, to, source);
}

QELError sPromoteQELEMLParts(QELMailDecryptAndVerifyContext* context, QELMailMessage* message, const char* sender)
{
    if (context == nullptr || message == nullptr)
        return kQELError_BadParameters;
    QELMailPart* top = QELMailPeekMessageTopPart(message);
    if (top == nullptr)
        return 0;
    Search search;
    const QELError error = QELMailIterateParts(top, &sExamine, &search, kQELMailDecryptMaxWalkDepth);
    if (error != 0 && error != kQELError_EndOfIteration)
        return QELProxyLogResult(error, "sPromoteQELEMLParts");
    if (search.refused || search.candidate == nullptr)
        return 0;
    const QELError promoted = sPromote(context, message, search.candidate, sender);
    return promoted ? QELProxyLogResult(promoted, "sPromoteQELEMLParts") : 0;
}
