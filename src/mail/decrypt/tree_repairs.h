// Shapes of the tree that other mail programs make out of our output and
// that the walk puts right before decoding: an HTML body sent as a special
// attachment goes back into the body's alternative, and a multipart/encrypted
// rebuilt as multipart/mixed becomes one again. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// For a multipart/mixed of more than one child holding a special HTML
// attachment: moves it (and an inline text/calendar beside it) to the end of
// the alternative that carries the body, making that alternative when the
// body is a lone text part. Shapes it cannot read stay as they are; -11982
// when a fitted target turns out not to be a multipart.
QELError sNormalizeSpecialCases(QELMailDecryptAndVerifyContext* context, QELMailPart* part);
// multipart/mixed back to multipart/encrypted, its children other than the
// version and the data part deleted. Nothing unless the part has that shape.
QELError sFixExchangePluginModifiedMultipartEncrypted(QELMailDecryptAndVerifyContext* context, QELMailPart* part);
