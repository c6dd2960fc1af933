// libFuzzer target: the annotation lines over random results (names,
// issuers and key ID strings of random bytes, random flags and formats) and
// a summary of them over parts of every kind. Every line ends with CR LF, no
// line holds another C0 or C1 control, DEL or line separator, and a line
// opens with "* QEL" only where a status line is built.
#include "QELerrors.h"
#include "fuzz_support.h"
#include "mail/annotate/annotation_status.h"
#include "mail/annotation_text/annotation_lines.h"
#include "mail/tree/mail_tree.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kStatusOpenings[] = {
    "* QEL Signed",
    "* QEL Bad Signature, Signed",
    "* QEL - S/MIME Signed",
    "* QEL - S/MIME Bad Signature, Signed",
    "* QEL Decrypted Message\r\n",
    "* QEL - S/MIME Decrypted Message\r\n",
    "* QEL Unprotected\r\n",
    "* QEL Warning: Sender encrypted message using weak S/MIME encryption\r\n",
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string Text()
    {
        const size_t length = Byte() % 24;
        std::string out;
        for (size_t i = 0; i < length && at_ < size_; ++i)
            out += static_cast<char>(data_[at_++]);
        return out;
    }
    bool Done() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

QELMailAnnotation* RandomResult(Input& in)
{
    QELMailAnnotation* a = QELMailNewAnnotation();
    qelfuzz::Check(a != nullptr);
    const uint8_t flags = in.Byte();
    static const u32 kFormats[] = {0, 'S', 'M', 'L', 'E', 99};
    a->securityFormat = kFormats[in.Byte() % 6];
    a->encrypted = flags & 1;
    a->isSigned = (flags >> 1) & 1;
    a->verified = (flags >> 2) & 1;
    a->knownKey = (flags >> 3) & 1;
    a->keyRevoked = (flags >> 4) & 1;
    a->keyExpired = (flags >> 5) & 1;
    a->mismatchedKey = (flags >> 6) & 1;
    a->keyValidity = in.Byte() % 5;
    a->cipherAlgorithm = in.Byte() % 2 ? 100 : 9;
    a->creationTime = in.Byte() * 1000003u;
    a->signingKeyID.length = 8;
    a->signingKeyID.data[0] = in.Byte() % 3;
    a->signerName = in.Text();
    if (flags & 0x80)
        a->issuer = in.Text();
    const std::string key = in.Text(), qualified = in.Text();
    key.copy(a->keyIDString, sizeof a->keyIDString - 1);
    qualified.copy(a->qualifiedKeyIDString, sizeof a->qualifiedKeyIDString - 1);
    return a;
}

std::unique_ptr<QELMailPart> RandomPart(Input& in)
{
    auto part = std::make_unique<QELMailPart>();
    const uint8_t kind = in.Byte() % 4;
    part->kind = kind == 3 ? kQELMailPartEmbedded : kQELMailPartLeaf;
    part->attachment = kind == 1;
    if (kind == 1 && in.Byte() % 2)
        part->fileName = in.Text();
    if (kind == 2) {
        part->type = in.Text();
        part->subtype = in.Text();
    }
    return part;
}

bool IsStatusLine(std::string_view line)
{
    for (std::string_view opening : kStatusOpenings) {
        if (line.substr(0, opening.size()) == opening)
            return true;
    }
    return false;
}

void CheckLines(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        qelfuzz::Check(end != std::string::npos);
        const std::string_view line(text.data() + start, end + 2 - start);
        for (size_t i = 0; i + 2 < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            qelfuzz::Check(c >= 0x20 && c != 0x7F);
            if (c == 0xC2)
                qelfuzz::Check(static_cast<unsigned char>(line[i + 1]) > 0x9F ||
                               static_cast<unsigned char>(line[i + 1]) < 0x80);
            if (c == 0xE2 && line.substr(i, 3) >= "\xE2\x80\xA8" && line.substr(i, 3) <= "\xE2\x80\xA9")
                std::abort();
        }
        if (line.substr(0, 5) == "* QEL")
            qelfuzz::Check(IsStatusLine(line));
        start = end + 2;
    }
}

struct Fixed {
    Fixed()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        std::setlocale(LC_TIME, "C");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fixed fixed;
    Input in(data, size);
    const u32 level = in.Byte() % 16;
    const size_t count = 1 + in.Byte() % 6;
    std::vector<std::unique_ptr<QELMailPart>> parts;
    std::vector<QELMailAnnotationSummaryEntry> entries(count);
    QELMailAnnotationSummary summary{static_cast<u32>(count), 0, entries.data(), 0};
    for (size_t i = 0; i < count; ++i) {
        parts.push_back(RandomPart(in));
        entries[i].annotation = RandomResult(in);
        entries[i].part = parts.back().get();
        for (size_t j = 0; j < i && entries[i].group == 0; ++j) {
            if (QELMailCompareAnnotations(entries[i].annotation, entries[j].annotation, 120))
                entries[i].group = entries[j].group;
        }
        if (entries[i].group == 0)
            entries[i].group = ++summary.groupCount;
        if (QELMailIsSignatureStatusImperfect(QELMailGetSignatureStatusFlags(entries[i].annotation)))
            ++summary.imperfectCount;
    }
    for (size_t i = 0; i < count; ++i) {
        std::string head, foot;
        const u32 disposition = in.Done() ? u32{kQELMailAnnoFull} : u32{in.Byte()} % 4;
        const QELError expected = disposition == kQELMailAnnoFull && level == 0 ? QELError{kQELError_BadParameters}
                                                                                 : QELError{0};
        qelfuzz::Check(QELMailMakeAnnotation(parts[i].get(), entries[i].annotation, &summary, disposition, level,
                                             head, foot) == expected);
        CheckLines(head);
        CheckLines(foot);
    }
    for (QELMailAnnotationSummaryEntry& entry : entries)
        QELMailFreeAnnotation(entry.annotation);
    return 0;
}
