// libFuzzer target: mailbox names decoded from modified UTF-7 and matched
// against sent-items patterns. The first line is the name, every further
// line a pattern. Decoding either gives at most its capacity of bytes or
// one of its refusals; matching reads only the name and the patterns.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"

namespace {

using QELProxy::IMAPMailbox;

void sSetPatterns(std::string_view rest)
{
    std::vector<std::string> lines;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::vector<const char*> names;
    for (const std::string& line : lines)
        names.push_back(line.c_str());
    // A name that is not UTF-8 (or holds a NUL) is refused and the list
    // stays as it was: either way matching must hold up.
    QELProxyIMAPSetSentItemsFolderList(names.data(), static_cast<u32>(names.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\n');
    const std::string_view name = input.substr(0, end);
    sSetPatterns(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));

    // The name in a block of exactly its size, so a read past it is seen.
    const std::unique_ptr<u8[]> own = qelfuzz::OwnCopy(data, name.size());
    QELProxy::Buffer<unsigned char, QELProxy::MallocAllocator> decoded;
    try {
        IMAPMailbox::DecodeName(own.get(), name.size(), decoded);
        qelfuzz::Check(decoded.size() <= name.size() + name.size() / 8 + 1);
        IMAPMailbox::MatchName(decoded.data(), decoded.size());
    } catch (const QELProxy::QELException& e) {
        qelfuzz::Check(e.code() == kQELError_CorruptData || e.code() == kQELError_BufferTooSmall);
    }
    IMAPMailbox::MatchName(own.get(), name.size());
    IMAPMailbox::IsMatchingEnabled();
    return 0;
}
