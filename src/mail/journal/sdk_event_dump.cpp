// The crypto layer's events and key IDs in the debug journal. Passphrase
// prompts, key material and decrypted data are never written; a suggested
// file name (it may come from decrypted data) only at the "debug and data"
// log level.
#include "mail/journal/mail_dumps.h"

#include <algorithm>
#include <cstring>

#include "core/journal/journal.h"
#include "core/journal/journal_content.h"

namespace {

constexpr u32 kKeyIDTextSize = 129;

void sSignature(u64 node, const QELEventSignatureData& signature)
{
    QELDBG_SetInteger(node, "checked", signature.checked);
    QELDBG_SetInteger(node, "verified", signature.verified);
    QELDBG_SetInteger(node, "keyRevoked", signature.keyRevoked);
    QELDBG_SetInteger(node, "keyDisabled", signature.keyDisabled);
    QELDBG_SetInteger(node, "keyExpired", signature.keyExpired);
    QELDBG_SetInteger(node, "keyMeetsValidityThreshold", signature.keyMeetsValidityThreshold);
    QELDBG_SetInteger(node, "keyValidity", static_cast<i32>(signature.keyValidity));
    QELDBG_SetInteger(node, "creationTime", static_cast<i32>(signature.creationTime));
    QELDBG_SetInteger(node, "expirationPeriod", static_cast<i32>(signature.expirationPeriod));
    QELDBG_QELKeyID(node, &signature.signingKeyID);
}

void sRecipients(u64 node, const QELEventRecipientsData& recipients)
{
    QELDBG_SetInteger(node, "conventionalPassphraseCount",
                      static_cast<i32>(recipients.conventionalPassphraseCount));
    QELDBG_SetInteger(node, "keyCount", static_cast<i32>(recipients.keyCount));
    for (u32 i = 0; recipients.keyIDs != nullptr && i < recipients.keyIDCount; ++i)
        QELDBG_QELKeyID(node, &recipients.keyIDs[i]);
}

void sOutput(u64 node, const QELEventOutputData& output)
{
    const char* name = output.suggestedFileName != nullptr ? output.suggestedFileName : "";
    if (QELDBG_MayKeepContent())
        QELDBG_SetText(node, "filename", name);
    else
        QELDBG_SetText(node, "filename",
                       QELDBG_WithheldText(static_cast<u32>(std::strlen(name))).c_str());
    QELDBG_SetBoolean(node, "fyo", output.forYourEyesOnly != 0);
    QELDBG_SetBoolean(node, "type", output.typeCode != 0);
}

const char* sNodeName(u32 type)
{
    switch (type) {
    case kQELEvent_Initial:
        return "InitialEvent";
    case kQELEvent_Final:
        return "FinalEvent";
    case kQELEvent_InsertKey:
        return "InsertKeyEvent";
    case kQELEvent_Analyze:
        return "AnalyzeEvent";
    case kQELEvent_Recipients:
        return "RecipientsEvent";
    case kQELEvent_Output:
        return "OutputEvent";
    case kQELEvent_Signature:
        return "SignatureEvent";
    case kQELEvent_BeginLex:
        return "BeginLexEvent";
    case kQELEvent_EndLex:
        return "EndLexEvent";
    case kQELEvent_Recursion:
        return "RecursionEvent";
    case kQELEvent_DetachedSignature:
        return "DetachedSignatureEvent";
    default:
        return "sdk-event";
    }
}

} // namespace

u64 QELDBG_QELKeyID(u64 parent, const QELKeyID* keyID)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || keyID == nullptr)
        return 0;
    char abbreviated[kKeyIDTextSize] = {};
    char full[kKeyIDTextSize] = {};
    if (QELGetKeyIDString(keyID, 1, abbreviated, sizeof abbreviated) != kQELError_NoErr ||
        QELGetKeyIDString(keyID, 2, full, sizeof full) != kQELError_NoErr)
        return 0;
    const u64 node = QELDBG_NewNode("keyid", parent);
    QELDBG_SetText(node, "abbr", abbreviated);
    QELDBG_SetText(node, "full", full);
    QELDBG_EndNode(node);
    return node;
}

u64 QELDBG_QELEvent(u64 parent, QELEvent* event)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || event == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode(sNodeName(event->type), parent);
    switch (event->type) {
    case kQELEvent_Analyze:
        QELDBG_SetInteger(node, "sectionType", static_cast<i32>(event->data.analyzeData.sectionType));
        break;
    case kQELEvent_Recipients:
        sRecipients(node, event->data.recipientsData);
        break;
    case kQELEvent_Output:
        sOutput(node, event->data.outputData);
        break;
    case kQELEvent_Signature:
        sSignature(node, event->data.signatureData);
        break;
    case kQELEvent_BeginLex:
        QELDBG_SetInteger(node, "sectionNumber",
                          static_cast<i32>(event->data.beginLexData.sectionNumber));
        QELDBG_SetInteger(node, "sectionOffset",
                          static_cast<i32>(std::min<u64>(event->data.beginLexData.sectionOffset,
                                                         INT32_MAX)));
        break;
    case kQELEvent_EndLex:
        QELDBG_SetInteger(node, "sectionNumber",
                          static_cast<i32>(event->data.endLexData.sectionNumber));
        break;
    case kQELEvent_Initial:
    case kQELEvent_Final:
    case kQELEvent_InsertKey:
    case kQELEvent_Recursion:
    case kQELEvent_DetachedSignature:
        break;
    default:
        QELDBG_SetInteger(node, "type", static_cast<i32>(event->type));
        break;
    }
    return node;
}
