// The pipeline's table of steps, with a test program's replacements.
#include "mail/process/process_steps.h"

QELMailProcessSteps QELMailProcessStepsInt()
{
    QELMailProcessSteps steps = {&QELMailAlreadySpoofDetected,
                                 &QELMailDecryptAndVerifyMessage,
                                 &QELMailSummarizeAnnotations,
                                 &QELMailClearAnnotationSummaryParts,
                                 &QELMailFreeAnnotationSummary,
                                 &QELMailEncryptAndSignMessage,
                                 &QELMailSetMessageFromLineToKey,
                                 &QELMailAnnotateMessage,
                                 &QELMailAddTrailerToMessageInt,
                                 &QELMailEncodeMessageForInternet};
    const QELMailProcessSteps* test = QELMailTestProcessSteps ? QELMailTestProcessSteps() : nullptr;
    if (test == nullptr)
        return steps;
    auto replace = [](auto& step, auto other) {
        if (other != nullptr)
            step = other;
    };
    replace(steps.alreadySpoofDetected, test->alreadySpoofDetected);
    replace(steps.decryptAndVerify, test->decryptAndVerify);
    replace(steps.summarize, test->summarize);
    replace(steps.clearSummaryParts, test->clearSummaryParts);
    replace(steps.freeSummary, test->freeSummary);
    replace(steps.encryptAndSign, test->encryptAndSign);
    replace(steps.setFromLineToKey, test->setFromLineToKey);
    replace(steps.annotate, test->annotate);
    replace(steps.addTrailer, test->addTrailer);
    replace(steps.encodeForInternet, test->encodeForInternet);
    return steps;
}
