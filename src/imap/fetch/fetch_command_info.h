// A client's FETCH or UID FETCH request, read from the rest of its command
// line: the messages asked for (always as sequence numbers) and the data
// items, with the predicates by which the FETCH machinery decides what it
// must fetch, decrypt or rebuild.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QELproxy.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/imap_context.h"

namespace QELProxy {

class FetchMailboxView;
class FetchRequestReader;

// One BODY[...] or BODY.PEEK[...] item.
struct QELProxyNewIMAP4FetchBodySectionInfo {
    enum ESectionType : u8 {
        kUnset = 0,
        kNone = 1, // the part itself, or the whole message
        kHeader = 2,
        kHeaderFields = 3,
        kHeaderFieldsNot = 4,
        kText = 5,
        kMIME = 6,
    };

    bool isPeek = false;
    std::string sectionPart; // "1", "2.3"; empty for the whole message
    u8 sectionType = kUnset;
    u32 partialOffset = 0;
    u32 partialSize = 0;
    std::vector<std::string> HeaderList; // unquoted, literals read
};

class QELProxyNewIMAP4FetchCommandInfo {
public:
    // Reads the client's line at the client read cursor (just behind the
    // command word) and consumes it. Throws the proxy's exceptions: no match
    // (-11974) for a line the grammar refuses, -11998 for a literal count
    // within 32 bits that the client window cannot hold (nothing was sent
    // to the client then).
    // Whatever happens, the part of the line read so far is consumed; see
    // FetchRequestBytes for what `read` gets.
    QELProxyNewIMAP4FetchCommandInfo(QELProxyNewIMAP4Context& imap, FetchMailboxView& mailbox,
                                     bool isUID, struct FetchRequestBytes* read = nullptr);
    QELProxyNewIMAP4FetchCommandInfo(const QELProxyNewIMAP4FetchCommandInfo&) = delete;
    QELProxyNewIMAP4FetchCommandInfo& operator=(const QELProxyNewIMAP4FetchCommandInfo&) = delete;

    bool SingleBodystructure() const noexcept;
    bool NeedWholeBody() const noexcept;
    bool NeedMIMEHeaders() const noexcept;
    bool Incremental() const noexcept;
    bool NeedBody() const noexcept;

    // The number at the start of a counted range and the count of digits
    // used (0 for none, and for a value above 4294967295).
    static u32 sParseUInt32(const unsigned char* bytes, size_t length, size_t* consumed) noexcept;

    bool notAllPeek = false;
    bool envelope = false;
    bool flags = false;
    bool internalDate = false;
    bool rfc822 = false;
    bool rfc822Header = false;
    bool rfc822Size = false;
    bool rfc822Text = false;
    bool body = false;
    bool bodystructure = false;
    bool uid = false;
    std::vector<QELProxyNewIMAP4FetchBodySectionInfo> sections;
    std::shared_ptr<IDSetTree> messageSet = std::make_shared<IDSetTree>();
    u32 count = 0;

private:
    void Parse(QELProxyNewIMAP4Context& imap, FetchMailboxView& mailbox);
    void ParseWith(FetchRequestReader& reader, FetchMailboxView& mailbox);

    // The line ended at a literal announcement whose count was refused.
    bool lineEndedAtLiteral_ = false;
};

// The client's bytes a reading consumed, from the cursor it started at, as
// the client sent them (literal announcements and bytes included), and
// whether they reach through the line's final CRLF. When a reading fails
// with its line ended, nothing of that line is left to read: whoever
// answers must not read a "rest of the line", which would be the client's
// next command.
struct FetchRequestBytes {
    std::string bytes;
    bool lineEnded = false;
};

// The message set text of a FETCH (numbers, "*" and ranges joined by "," and
// ":") as sequence numbers of `mailbox` added to `set`; UIDs when `isUID`.
// Throws no match for a malformed text or a number above 4294967295.
void AddFetchMessageSet(std::string_view text, bool isUID, FetchMailboxView& mailbox,
                        IDSetTree& set);

// An RFC 5322 field name: one or more bytes 0x21 to 0x7E, none of them ":".
bool IsHeaderFieldName(std::string_view name) noexcept;

} // namespace QELProxy
