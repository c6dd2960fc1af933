// Asking the host for the own key's passphrase during an IMSP decode.
#include "im/buddy/passphrase_handler.h"

#include <cstring>

#include "QELproxy.h"
#include "core/service/event_dispatch.h"
#include "im/buddy/im_context.h"

namespace {

// Frees the iterator and the host's passphrase however the call ends.
struct AskState {
    QELKeyIter* iter = nullptr;
    char* passphrase = nullptr;
    ~AskState()
    {
        QELFreeData(passphrase);
        QELFreeKeyIter(iter);
    }
};

QELError sAskHost(QELProxyContext* context, QELEvent* sdkEvent)
{
    AskState state;
    if (const QELError err = QELNewKeyIterFromKeyDB(QELProxyIMPart(context)->ownKeyDB, &state.iter))
        return err;
    QELKeyIter* iter = state.iter;
    QELKeyDBObj* key = nullptr;
    if (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != kQELError_NoErr)
        key = nullptr;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMPassphrase;
    event.context = context;
    event.data.imPassphrase.key = key;
    QELError err = QELProxyLibCallEventHandler(context, context->handler, context->userValue,
                                               &event);
    state.passphrase = event.data.imPassphrase.passphrase;
    const char* passphrase = state.passphrase;
    if (err == kQELError_NoErr && passphrase != nullptr)
        err = QELAddJobOptions(sdkEvent->job,
                               QELOPassphraseBuffer(passphrase,
                                                    static_cast<u32>(std::strlen(passphrase))),
                               QELOLastOption);
    return err;
}

} // namespace

QELError sEventHandler(QELContext* /*sdkContext*/, QELEvent* event, void* userValue)
{
    auto* context = static_cast<QELProxyContext*>(userValue);
    if (event == nullptr || event->type != kQELEvent_Passphrase)
        return kQELError_NoErr;
    if (context == nullptr || context->handler == nullptr)
        return kQELError_BadParameters;
    try {
        return sAskHost(context, event);
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}
