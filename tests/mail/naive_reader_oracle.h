// A naive mail reader as an oracle for the decrypt tests: it renders every
// text part of a message, in order and attachments included, as one HTML
// document (markup raw, other text escaped) and reports a marker word that
// ends up inside a start tag, where a loaded URL would carry it away.
#pragma once

#include "support/external_tool.h"

#include <string>

namespace qeltest {

inline constexpr const char* kNaiveReaderOracle = R"PY(
import codecs, email, html, sys
from html.parser import HTMLParser

MARKUP = {"text/html", "application/xhtml+xml", "image/svg+xml"}
data = sys.stdin.buffer.read()
marker, _, raw = data.partition(b"\n")
marker = marker.decode().strip().lower()

def text_of(part):
    payload = part.get_payload(decode=True) or b""
    charset = part.get_content_charset() or "us-ascii"
    try:
        codecs.lookup(charset)
    except LookupError:
        charset = "latin-1"
    return payload.decode(charset, errors="replace")

document = []
for part in email.message_from_bytes(raw).walk():
    if part.is_multipart():
        continue
    kind = part.get_content_type()
    if kind in MARKUP:
        document.append(text_of(part))
    elif part.get_content_maintype() == "text":
        document.append(html.escape(text_of(part)))

class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.exposed = []

    def handle_starttag(self, tag, attrs):
        for piece in [tag] + [name for name, _ in attrs] + [value or "" for _, value in attrs]:
            if marker in piece.lower():
                self.exposed.append("<%s %s>" % (tag, attrs))

reader = Reader()
reader.feed("".join(document))
reader.close()
if reader.exposed:
    print("exposed in: " + "; ".join(reader.exposed))
    sys.exit(1)
print("safe")
)PY";

// The oracle's exit status: 0 when no start tag of the rendered message
// holds `marker` (one word, no line break), 1 when one does; `report` gets
// its words.
inline int RunNaiveReaderOracle(const std::string& message, const std::string& marker, std::string& report)
{
    return RunPython(kNaiveReaderOracle, marker + "\n" + message, report);
}

} // namespace qeltest
