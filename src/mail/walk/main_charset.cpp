// The main charset of a message.
#include "mail/walk/main_charset.h"

#include "mail/codec/charset_names.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"
#include "mail/walk/part_predicates.h"

using namespace qelmail;

QELError sFindMainCharsetProc(QELMailPart* part, void* state)
{
    auto* main = static_cast<QELMailMainCharsetState*>(state);
    const char* charset = nullptr;
    if (main == nullptr || !QELMailIsPartText(part, nullptr, &charset) || charset == nullptr ||
        *charset == 0 || QELMailIsPartAttachment(part))
        return 0;
    if (main->selectedCharset && CaseEqual(*main->selectedCharset, "utf-8"))
        return 0;
    Guard([&]() -> QELError {
        main->selectedCharset = QELMailGetOfficialCharsetName(charset);
        return 0;
    });
    return 0;
}
