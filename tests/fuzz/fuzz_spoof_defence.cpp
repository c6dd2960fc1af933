// libFuzzer target of the spoof defence. The first byte chooses:
// - even: a text part (byte 1: its type and transfer encoding, and with
//   bit 4 set it is the body of an attached embedded message, scrubbed
//   through the whole message; byte 2: where its body splits into two
//   sections) is scrubbed. Each section's transfer-decoded length is kept
//   (HTML: never grows), no forged line remains, and a second scrub finds
//   nothing, as shown in HTML included.
// - odd: the rest up to the first NUL is the value of an integrity header,
//   the rest after it the top part; the check with a fixed public key
//   never verifies (nothing here was signed by it).
#include "fuzz_support.h"
#include "mail/annotate/spoof_defence.h"
#include "mail/tree/mail_tree.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct MessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};
using MessagePtr = std::unique_ptr<QELMailMessage, MessageDeleter>;

MessagePtr sBuild(const std::string& text)
{
    QELMailMessage* message = nullptr;
    QELMailNewMessageFromData(qelfuzz::Context(), reinterpret_cast<const u8*>(text.data()),
                              static_cast<u32>(text.size()), nullptr, 1, &message);
    return MessagePtr(message);
}

std::string sWritten(QELMailMessage* message)
{
    const u8* data = nullptr;
    u32 length = 0;
    if (QELMailPeekMessageData(message, &data, &length) != 0 || data == nullptr)
        return "<none>";
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The transfer-decoded bytes of every section; false when one cannot be
// decoded.
bool sDecodedSections(QELMailPart* part, std::vector<std::string>& sections)
{
    sections.clear();
    for (u32 i = 0; i < part->leaf.sections.size(); ++i) {
        QELMailBytes bytes;
        if (QELMailAppendLeafPartSegmentToIOVec(part, bytes.get(), 1, i) != 0)
            return false;
        u32 length = 0;
        u8* copy = QELIOVecCopyBytes(bytes.get(), &length);
        sections.emplace_back(reinterpret_cast<const char*>(copy), length);
        std::free(copy);
    }
    return true;
}

bool sHasForgedLine(const std::string& text)
{
    for (size_t at = text.find('*'); at != std::string::npos; at = text.find('*', at + 1)) {
        size_t word = at + 1;
        while (word < text.size() && std::strchr(" \t\r\n", text[word]) && text[word])
            ++word;
        if (word > at + 1 && text.compare(word, 3, "QEL") == 0)
            return true;
    }
    return false;
}

// The part under test: the top part, or the top part of the embedded
// message that the top part is.
QELMailPart* sTextPart(QELMailMessage* message, bool embedded)
{
    QELMailPart* part = message ? QELMailPeekMessageTopPart(message) : nullptr;
    if (embedded && part != nullptr)
        part = part->kind == kQELMailPartEmbedded
                   ? QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part))
                   : nullptr;
    return part != nullptr && part->kind == kQELMailPartLeaf ? part : nullptr;
}

QELError sRunScrub(QELMailMessage* message, QELMailPart* part, bool embedded, u8* scrubbed)
{
    return embedded ? QELMailSpoofDetectMessage(qelfuzz::Context(), message, nullptr, scrubbed)
                    : QELMailSpoofDetectPart(qelfuzz::Context(), part, scrubbed);
}

void sScrub(const u8* bytes, size_t size)
{
    static const char* const kTypes[] = {"text/plain", "text/html", "text/enriched", "text/rtf"};
    static const char* const kEncodings[] = {"7bit", "quoted-printable", "base64", "8bit"};
    if (size < 3)
        return;
    const bool html = (bytes[1] & 3) == 1;
    const bool embedded = (bytes[1] & 0x10) != 0;
    const std::string body(reinterpret_cast<const char*>(bytes + 3), size - 3);
    const size_t split = body.size() * bytes[2] / 256;
    const std::string wrapper =
        embedded ? "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\nSubject: fwd\r\n" : "";
    MessagePtr message = sBuild(wrapper + "Content-Type: " + kTypes[bytes[1] & 3] +
                                "\r\nContent-Transfer-Encoding: " + kEncodings[(bytes[1] >> 2) & 3] + "\r\n\r\n" +
                                body.substr(0, split));
    QELMailPart* part = sTextPart(message.get(), embedded);
    if (part == nullptr)
        return;
    std::string second = body.substr(split);
    if (!second.empty() &&
        QELMailAppendLeafPartDataCopy(qelfuzz::Context(), part, reinterpret_cast<u8*>(second.data()),
                                      static_cast<u32>(second.size()), 0, nullptr, nullptr, 1) != 0)
        return;
    std::vector<std::string> before;
    if (!sDecodedSections(part, before))
        return;
    u8 scrubbed = 0;
    if (sRunScrub(message.get(), part, embedded, &scrubbed) != 0)
        return;
    std::vector<std::string> after;
    qelfuzz::Check(sDecodedSections(part, after) && after.size() == before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // HTML references that wrote a defused character become one byte.
        qelfuzz::Check(html ? after[i].size() <= before[i].size() : after[i].size() == before[i].size());
        qelfuzz::Check(!sHasForgedLine(after[i]));
    }
    const std::string written = sWritten(message.get());
    u8 again = 1;
    qelfuzz::Check(sRunScrub(message.get(), part, embedded, &again) == 0 && again == 0);
    qelfuzz::Check(sWritten(message.get()) == written);
}

QELKeyDBObj* sKey()
{
    static QELKeyDBObj* key = [] {
        std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.pub.asc", std::ios::binary);
        const std::string armored{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        QELKeyDB* db = nullptr;
        QELKeyIter* iter = nullptr;
        QELKeyDBObj* found = nullptr;
        if (QELImport(qelfuzz::Context(), &db, QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                      QELOLastOption) == 0 &&
            QELNewKeyIterFromKeyDB(db, &iter) == 0) {
            QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &found);
            QELFreeKeyIter(iter);
        }
        qelfuzz::Check(found != nullptr);
        return found;  // the database lives as long as the process
    }();
    return key;
}

void sCheck(const u8* bytes, size_t size)
{
    const std::string rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
    const size_t end = rest.find('\0');
    const std::string value = rest.substr(0, end);
    const std::string top = end == std::string::npos ? std::string() : rest.substr(end + 1);
    MessagePtr message = sBuild("From: f@example.com\r\nX-QEL-Tesserand-MIC: " + value + "\r\n" + top);
    if (!message)
        return;
    u8 verified = 9;
    (void)QELMailAlreadySpoofDetected(qelfuzz::Context(), message.get(), sKey(), &verified);
    qelfuzz::Check(verified == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    if (bytes[0] & 1)
        sCheck(bytes, size);
    else
        sScrub(bytes, size);
    return 0;
}
