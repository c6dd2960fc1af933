// Passphrases for the crypto layer and the summary of a processed message.
// The passphrase stays in secure memory: the layer copies it into its own
// secure memory, and the log names only the key and the length.
#include "qelhost/processing_answers.h"

#include <string>

#include "QELsdk.h"
#include "qelhost/outgoing_answers.h"

namespace qelhost {
namespace {

// "0x" and 16 hex digits, or "(symmetric)" / "(unknown)".
std::string sKeyName(QELKeyDBObj* key)
{
    if (key == nullptr)
        return "(symmetric)";
    QELKeyID id{};
    char text[128] = {};
    if (QELGetKeyID(key, &id) != 0 || QELGetKeyIDString(&id, 1, text, sizeof text) != 0)
        return "(unknown)";
    return text;
}

QELError sAnswerPassphrase(Connection& connection, const QELEvent& request)
{
    const QELEventPassphraseData& asked = request.data.passphraseData;
    const std::string key = sKeyName(asked.key);
    const SecureBuffer* passphrase = connection.settings().passphrase;
    if (passphrase == nullptr) {
        connection.log(LogLevel::Standard, "a passphrase is asked for key %s, but no passphrase-file is configured",
                       key.c_str());
        return kQELError_BadPassphrase;
    }
    if (asked.attempt > 1) {
        // Asking again would only repeat the same refused passphrase.
        connection.log(LogLevel::Standard, "the configured passphrase was refused for key %s", key.c_str());
        return kQELError_BadPassphrase;
    }
    const QELError err = QELAddJobOptions(
        request.job, QELOPassphraseBuffer(passphrase->data(), static_cast<u32>(passphrase->size())), QELOLastOption);
    connection.log(LogLevel::Debug, "the configured passphrase (%zu bytes) given for key %s: %d", passphrase->size(),
                   key.c_str(), err);
    return err;
}

} // namespace

QELError AnswerSDKEvent(Connection& connection, QELProxyEvent& event)
{
    const QELEvent* request = event.data.sdkEvent.sdkEvent;
    if (request == nullptr || request->type != kQELEvent_Passphrase)
        return kQELError_NoErr;
    return sAnswerPassphrase(connection, *request);
}

QELError AnswerMessageSummary(Connection& connection, QELProxyEvent& event)
{
    const QELMailAnnotationSummary* summary = event.data.messageSummary.summary;
    if (summary == nullptr)
        connection.log(LogLevel::Debug, "message processed without annotation summary");
    else
        connection.log(LogLevel::Standard, "message summary: %u entries in %u groups, %u imperfect",
                       unsigned{summary->count}, unsigned{summary->groupCount}, unsigned{summary->imperfectCount});
    return kQELError_NoErr;
}

QELError AnswerProcessMessage(Connection& connection, QELProxyEvent& event)
{
    const ConnectionSettings& settings = connection.settings();
    if (event.data.processMessage.direction == kQELProxyDirection_ToServer &&
        settings.outgoing != nullptr)
        return AnswerOutgoingMessage(connection, event);
    if (event.data.processMessage.direction != kQELProxyDirection_FromServer ||
        settings.incoming == nullptr)
        return kQELError_NoErr;
    const IncomingPolicy& incoming = *settings.incoming;
    QELProxyMailProcessMessageOptions options;
    QELProxyMailInitProcessMessageOptions(&options);
    options.action = incoming.decrypt ? 1 : 3;
    // The record releases the reference it holds; the runtime keeps its own.
    if (incoming.decrypt && settings.keys != nullptr && QELIncKeyDBRefCount(settings.keys) == 0)
        options.decryptKeyDB = settings.keys;
    options.annotationLevel = incoming.annotationLevel;
    options.dontCache = incoming.dontCache ? 1 : 0;
    const QELError err = QELProxyMailProcessMessageEventSetMessageOptions(&event, &options);
    QELProxyMailFreeProcessMessageOptions(&options);
    connection.log(LogLevel::Debug, "incoming message: %s, annotation level %u%s: %d",
                   incoming.decrypt ? "decrypt" : "pass unchanged",
                   unsigned{incoming.annotationLevel}, incoming.dontCache ? ", not cached" : "",
                   err);
    return err;
}

} // namespace qelhost
