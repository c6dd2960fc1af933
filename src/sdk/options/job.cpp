#include "sdk/options/job.h"

#include <cstdarg>

#include "sdk/base/event.h"

namespace qel::sdk {

QELError RaiseJobEvent(QELJob& job, u32 type, QELEvent& event) noexcept
{
    job.added.clear();
    job.inHandler = true;
    job.event = type;
    const QELError answer = RaiseEvent(job.handler, job.userValue, job.context, &job, type, event);
    job.inHandler = false;
    job.event = 0;
    return answer;
}

namespace {

// What a handler may add at each event.
bool AllowedAt(u32 event, const std::vector<Option>& options)
{
    switch (event) {
    case kQELEvent_Passphrase: return OnlyKinds(options, {OptionKind::PassphraseBuffer});
    case kQELEvent_Output: return OnlyKinds(options, {OptionKind::AllocatedOutputBuffer});
    case kQELEvent_DetachedSignature: return OnlyKinds(options, {OptionKind::DetachedSig});
    default: return false;
    }
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

QELError QELAddJobOptions(QELJob* job, ...)
{
    va_list lists;
    va_start(lists, job);
    std::vector<Option> options;
    QELError error = kQELError_NoErr;
    try {
        error = CollectOptions(lists, options);
    } catch (...) {
        error = kQELError_OutOfMemory;
    }
    va_end(lists);
    if (error != kQELError_NoErr)
        return error;
    if (job == nullptr || !job->inHandler || !AllowedAt(job->event, options))
        return kQELError_BadParameters;
    try {
        for (Option& option : options)
            job->added.push_back(std::move(option));
    } catch (...) {
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}
