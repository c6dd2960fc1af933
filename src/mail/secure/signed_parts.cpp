// Whether a part or message holds signed content; see secured_parts.h.
#include "mail/secure/secured_parts.h"
#include "mail/secure/detached_signature.h"
#include "mail/secure/secure_support.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "mail/tree/mail_journal.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

#include <string_view>

using namespace qelsecure;

namespace {

struct Classification {
    bool isSigned = false;
};

// Only the type of the first analysed section matters, so every section is
// skipped before any cryptographic work: no key or passphrase is ever asked
// for and a large attachment costs one scan.
QELError sAnalyzeProc(QELContext*, QELEvent* event, void* user)
{
    if (event->type != kQELEvent_Analyze)
        return 0;
    auto* state = static_cast<Classification*>(user);
    const u32 type = event->data.analyzeData.sectionType;
    if (!state->isSigned && (type == kQELSection_Signed || type == kQELSection_DetachedSignature))
        state->isSigned = true;
    return kQELError_SkipSection;
}

QELError sBinaryIsSigned(QELContext* context, QELMailPart* part, bool& isSigned)
{
    if (context == nullptr)
        return kQELError_BadParameters;
    std::string_view body;
    if (QELError error = qelmail::CaseEqual(part->subtype, "html") ? DecodedText(part, body) : DecodedBody(part, body))
        return error;
    if (body.empty())
        return 0;
    Classification state;
    // The decode's own result says nothing about the answer.
    (void)QELDecode(context, QELOInputBuffer(body.data(), static_cast<u32>(body.size())),
                    QELOEventHandler(sAnalyzeProc, &state), QELOLastOption);
    isSigned = state.isSigned;
    return 0;
}

QELError sSigned(QELContext* context, QELMailPart* part, u8 flag, bool& isSigned)
{
    isSigned = false;
    if (part == nullptr)
        return 0;
    switch (part->kind) {
    case kQELMailPartLeaf: {
        QELMailPart* signature = nullptr;
        if (QELError error = SignatureFinder().Find(part, signature))
            return error;
        if (signature) {
            isSigned = true;
            return 0;
        }
        if (!QELMailIsPartText(part, nullptr, nullptr))
            return sBinaryIsSigned(context, part, isSigned);
        std::string_view text;
        if (QELError error = DecodedText(part, text))
            return error;
        isSigned = IsOneArmoredBlock(text, kSignedBegin, kSignedEnd);
        return 0;
    }
    case kQELMailPartMultipart: isSigned = qelmail::CaseEqual(part->subtype, "signed"); return 0;
    case kQELMailPartEmbedded:
        return sSigned(context, part->embedded.message ? part->embedded.message->topPart.get() : nullptr, flag,
                       isSigned);
    default: return kQELError_BadParameters;
    }
}

} // namespace

QELError QELMailIsPartSigned(QELContext* context, QELMailPart* part, u8 flag, u8* isSigned)
{
    if (isSigned)
        *isSigned = 0;
    if (isSigned == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsPartSigned bad parameters");
    QEL_MAIL_JOURNAL_HERE("AlreadySigned");
    bool answer = false;
    const QELError error = qelmail::Guard([&]() { return sSigned(context, part, flag, answer); });
    *isSigned = error == 0 && answer ? 1 : 0;
    QELDBG_SetBoolean(qelMailJournalHere_.Node(), "signed", *isSigned != 0);
    return error;
}

QELError QELMailIsMessageSigned(QELContext* context, QELMailMessage* message, u8 flag, u8* isSigned)
{
    if (isSigned)
        *isSigned = 0;
    if (message == nullptr || isSigned == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMailIsMessageSigned bad parameters");
    return QELMailIsPartSigned(context, message->topPart.get(), flag, isSigned);
}
