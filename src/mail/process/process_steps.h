// The steps the pipeline calls, as one table of functions. The shipped
// library always runs the real ones: the hook below is a weak, hidden
// declaration with no definition in the library, so it resolves to null.
// A test program that links the internal library may define it and return
// a table in which each non-null entry replaces that step.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "sdk/base/test_seams.h"

#include "mail/address/from_line_key.h"
#include "mail/annotate/annotation_summary.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/annotation_text/annotate_message.h"
#include "mail/annotation_text/message_trailers.h"
#include "mail/decrypt/decrypt_message.h"
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/encrypt/encrypt_message.h"

struct QELMailProcessSteps {
    decltype(&QELMailAlreadySpoofDetected) alreadySpoofDetected;
    decltype(&QELMailDecryptAndVerifyMessage) decryptAndVerify;
    decltype(&QELMailSummarizeAnnotations) summarize;
    decltype(&QELMailClearAnnotationSummaryParts) clearSummaryParts;
    decltype(&QELMailFreeAnnotationSummary) freeSummary;
    decltype(&QELMailEncryptAndSignMessage) encryptAndSign;
    decltype(&QELMailSetMessageFromLineToKey) setFromLineToKey;
    decltype(&QELMailAnnotateMessage) annotate;
    decltype(&QELMailAddTrailerToMessageInt) addTrailer;  // tells whether a footer went in
    decltype(&QELMailEncodeMessageForInternet) encodeForInternet;
};

// Defined only by test programs; null entries keep the real step.
QEL_TEST_SEAM const QELMailProcessSteps* QELMailTestProcessSteps(void);

// The steps of a run: the real ones, except those a test replaced.
QELMailProcessSteps QELMailProcessStepsInt();
