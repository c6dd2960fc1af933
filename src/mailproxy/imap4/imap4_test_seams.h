// Build-time test seams of the classic IMAP4 proxy, as
// mailproxy/common/test_seams.h describes: null in the shipped library,
// defined only by test programs.
#pragma once

#include "mailproxy/common/test_seams.h"

// A text that replaces pattern `number` (1 to 54) at compilation; null keeps
// the pattern's own.
QEL_MAIL_TEST_SEAM const char* QELProxyIMAP4TestPatternText(u32 number);

struct QELProxyIMAP4Context;

// Replaces the handling of an untagged "* n FETCH (" response; same contract
// as QELProxyIMAP4HandleFETCHResponse.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAP4TestFETCHResponse(QELProxyIMAP4Context* imap, u32 number,
                                                         bool* relay);

struct QELProxyIMAP4FetchSpans;

// Answers the client from a message's decrypted form in place of the
// proxy's own answer; same contract as QELProxyIMAP4AnswerFromDecoded.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAP4TestAnswerDecoded(QELProxyIMAP4Context* imap, u32 number,
                                                         const QELProxyIMAP4FetchSpans* spans,
                                                         const u8* data, u32 length);
