// The end-to-end road as a host takes it: the same cases as the mail
// library's runner, driven through a MsgWorkOnly context of the proxy
// library with nothing but its public calls.
#pragma once

#include "mail/process_runner.h"

namespace qeltest {

// Through QELProxyMailIOVecSetToProcessedMessage. The input's keys and lists
// are given to the options record with references of its own (as a host
// does), its extra lists to the context; the events come back as the host
// sees them: 57 as kind 2, 65 as kind 3, and the context's log entries as
// kind 1 (critical as severity 2 without the " error=" tail the log adds,
// debug as 1). What only the mail library's result tells (`decryptChanged`,
// `encryptChanged`, `footerAdded`) stays false; `unparseable` is read from
// a run that reported an error event and still succeeded; the summary's
// answer is not asked for (the hand-off ignores it). Event 57 is answered
// by `onSDKEvent` when it is set, as a host's handler answers it.
class MsgWorkOnlyPipeline : public PipelineRunner {
public:
    MsgWorkOnlyPipeline();
    ~MsgWorkOnlyPipeline() override;
    MsgWorkOnlyPipeline(const MsgWorkOnlyPipeline&) = delete;
    MsgWorkOnlyPipeline& operator=(const MsgWorkOnlyPipeline&) = delete;

    PipelineOutcome Run(QELContext* context, const PipelineInput& input) override;

private:
    bool started_ = false;
};

} // namespace qeltest
