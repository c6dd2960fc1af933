// The routines of the partitioned format, shared by its files: one run's
// keys, options and counters, the walk's entry, the body routines, the
// binary routines and the saving of a part's headers. Internal to encrypt/.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "sdk/base/test_seams.h"

#include <string>

struct QELMailPart;
struct QELMailHeader;

namespace qelpartitioned {

// What every routine of one message's walk shares. The counters belong to
// the caller and number the names of the whole message.
struct Run {
    QELContext* context = nullptr;
    QELKeySet* keySet = nullptr;        // encrypting when given
    QELKeyDBObj* signingKey = nullptr;  // signing when given
    QELOptionList* options = nullptr;
    QELOptionList* signingOptions = nullptr;
    u32* attachmentCount = nullptr;
    u32* messageCount = nullptr;
    u32* htmlCount = nullptr;
};

QELError SecurePart(const Run& run, u8* changed, QELMailPart** part);
QELError SecureMultipart(const Run& run, u8* changed, QELMailPart** part);
QELError SecureTextBody(const Run& run, u8* changed, QELMailPart* part);
QELError SecureHTMLBody(const Run& run, u8* changed, QELMailPart** part);
QELError SecureTNEF(const Run& run, u8* changed, QELMailPart** part);

// Encrypting: the part becomes an armored ".qel" part in its place and
// *part names it. Signing only: the part stays and gets a detached
// signature appended to the message's top multipart, handed back in
// *signaturePart (optional). `charset` (optional) labels text data.
QELError SecureBinary(const Run& run, const char* charset, u8* changed, QELMailPart** part,
                      QELMailPart** signaturePart);

// Moves every header of the part, last first, into `saved` as
// "X-Content-QEL-Tesserand-Saved-" and the header's text as received, so
// that they stand in reverse order and the part keeps none. With a new file
// name, a "name" (Content-Type) or "filename" (Content-Disposition)
// parameter present is set to it first.
QELError MoveHeadersToSaved(QELMailPart* part, const char* newFileName, std::string& saved);

// Gives the part the file name (UTF-8 unless `charset` names the charset
// of its encoded words): in the disposition where the part is an attachment
// or has one, and in the Content-Type "name" parameter always, so that
// inline parts carry their names too.
QELError NamePart(QELContext* context, QELMailPart* part, const char* name, const char* charset);

// The header text in saved form.
QELError AppendSavedHeader(QELMailHeader* header, std::string& saved);

} // namespace qelpartitioned

// Test programs may define this to stand in for the winmail.dat routine:
// *handled 0 lets the real routine run. The library never defines it.
QEL_TEST_SEAM QELError QELMailTestTNEFPartPartitioned(const qelpartitioned::Run* run, u8* changed,
                                                      QELMailPart** part, u8* handled);
