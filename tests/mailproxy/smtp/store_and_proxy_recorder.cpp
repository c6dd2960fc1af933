// The recording handler of the store-and-proxy tests.
#include "mailproxy/smtp/store_and_proxy_recorder.h"

namespace smtptest {

QELError StatusRecorder::Handler(QELProxyEvent* event, void* user)
{
    QELError answer = 0;
    static_cast<StatusRecorder*>(user)->Take(*event, &answer);
    return answer;
}

bool StatusRecorder::Take(QELProxyEvent& event, QELError* answer)
{
    std::lock_guard lock(fMutex);
    if (event.type == kQELProxyEvent_SMTPSaveStatus) {
        const QELProxySMTPSaveStatusEvent& save = event.data.smtpSaveStatus;
        fSaves.emplace_back(save.text, save.length);
        *answer = saveAnswer;
        return true;
    }
    if (event.type != kQELProxyEvent_SMTPBounce)
        return false;
    const QELProxySMTPBounceEvent& record = event.data.smtpBounce;
    Bounce bounce;
    bounce.withContext = event.context != nullptr;
    bounce.headers.assign(reinterpret_cast<const char*>(record.headers), record.headersLength);
    for (u32 i = 0; i < record.recipientCount; ++i)
        bounce.recipients.emplace_back(record.recipients[i]);
    bounce.reply.assign(record.replyText, record.replyLength);
    bounce.subject.assign(record.subject, record.subjectLength);
    fBounces.push_back(std::move(bounce));
    *answer = bounceAnswer;
    return true;
}

std::vector<std::string> StatusRecorder::Saves() const
{
    std::lock_guard lock(fMutex);
    return fSaves;
}

std::vector<Bounce> StatusRecorder::Bounces() const
{
    std::lock_guard lock(fMutex);
    return fBounces;
}

} // namespace smtptest
