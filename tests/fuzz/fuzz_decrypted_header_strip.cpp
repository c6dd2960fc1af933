// libFuzzer target: both forms of removing a forged "X-QEL-Tesserand-Decrypted"
// header. The line scan's output must be its input minus whole header lines,
// exactly those a plain model picks, and a copy only when it dropped one;
// the tree form's copy must parse again and hold no such header at the top.
// The input lies in its own exact-size buffer, so ASan catches a read past
// its end, and it must come back unwritten.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "QELproxy.h"
#include "fuzz_support.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/handoff/decrypted_header_strip.h"

namespace {

QELError sIgnore(QELProxyEvent*, void*)
{
    return 0;
}

QELProxyContextRef MailContext()
{
    static const QELProxyContextRef context = qelfuzz::NewMailContext(&sIgnore);
    return context;
}

bool sBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool sMarker(const std::string& line)
{
    static const std::string name = "x-qel-tesserand-decrypted";
    if (line.size() <= name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return false;
    size_t at = name.size();
    while (at < line.size() && sBlank(line[at]))
        ++at;
    return at < line.size() && line[at] == ':';
}

// The model: lines up to the first empty one, a marker line and its
// continuations left out.
std::string Model(const std::string& input, bool& dropped)
{
    std::string out;
    bool inHeader = true, dropping = false;
    dropped = false;
    for (size_t at = 0; at < input.size();) {
        const size_t lf = input.find('\n', at);
        const size_t end = lf == std::string::npos ? input.size() : lf + 1;
        const std::string line = input.substr(at, end - at);
        if (inHeader && (line == "\n" || line == "\r\n"))
            inHeader = false;
        if (inHeader) {
            if (!sBlank(line[0]))
                dropping = sMarker(line);
            if (dropping) {
                dropped = true;
                at = end;
                continue;
            }
        }
        out += line;
        at = end;
    }
    return out;
}

void sLineScan(const u8* bytes, u32 length, const std::string& input)
{
    u8* copy = nullptr;
    u32 copyLength = 0;
    qelfuzz::Check(QELProxyMailStripXQELTesserandDecryptedLines(bytes, length, &copy, &copyLength) == 0);
    bool dropped = false;
    const std::string expected = Model(input, dropped);
    qelfuzz::Check((copy != nullptr) == dropped);
    if (copy != nullptr)
        qelfuzz::Check(std::string(reinterpret_cast<char*>(copy), copyLength) == expected);
    std::free(copy);
}

void sTree(const u8* bytes, u32 length)
{
    u8* copy = nullptr;
    u32 copyLength = 0;
    const QELError err = QELProxyMailStripXQELTesserandDecryptedHeader(MailContext(), bytes, length, &copy,
                                                                       &copyLength);
    if (err != 0 || copy == nullptr) {
        qelfuzz::Check(copy == nullptr);
        return;
    }
    QELMailMessage* again = nullptr;
    qelfuzz::Check(QELMailNewMessageFromData(qelfuzz::Context(), copy, copyLength, nullptr, 0, &again) == 0);
    qelfuzz::Check(QELMailPeekHeader(QELMailPeekMessageHeaders(again), "X-QEL-Tesserand-Decrypted", 0, nullptr) ==
                   nullptr);
    QELMailDeleteMessage(again);
    std::free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto bytes = qelfuzz::OwnCopy(data, size);
    if (!bytes)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    sLineScan(bytes.get(), static_cast<u32>(size), input);
    sTree(bytes.get(), static_cast<u32>(size));
    qelfuzz::Check(std::memcmp(bytes.get(), data, size) == 0);
    return 0;
}
