// Which converters the tree-wide charset steps may run as targets: every
// (target, source) pair asked of the iconv cache is observed through a test
// seam while homogenisation, part and message conversion and header
// setting run over the MIME corpus and over messages labelled with random
// tokens, names iconv knows but the allowed list lacks, and names with "//".
#include "mail/codec/charset_names.h"
#include "mail/edit/charset_tree.h"
#include "mail/edit_fixture.h"
#include "mail/tree/mail_headers.h"
#include "mail/walk/part_visitor.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex sObservedMutex;
bool sObserving = false;
std::set<std::string> sTargets;

} // namespace

extern "C" void QELMailTestObserveIconvPair(const char* target, const char*)
{
    std::lock_guard lock(sObservedMutex);
    if (sObserving)
        sTargets.insert(target);
}

namespace {

// A name iconv is given for an allowed target: the allowed name itself or
// its conversion name, with "//IGNORE" where the caller drops what does
// not fit.
bool sAllowedIconvTarget(std::string target)
{
    const std::string ignore = "//IGNORE";
    if (target.size() > ignore.size() && target.compare(target.size() - ignore.size(), ignore.size(), ignore) == 0)
        target.resize(target.size() - ignore.size());
    if (QELMailIsAllowedTargetCharset(target.c_str()))
        return true;
    for (const char* allowed : {"iso-2022-jp", "iso-2022-jp-1", "ks_c_5601-1987", "shift-jis", "gb2312"}) {
        if (strcasecmp(QELMailCharsetTargetName(allowed), target.c_str()) == 0)
            return true;
    }
    return false;
}

std::vector<std::string> Labels()
{
    std::vector<std::string> labels = {"iso-2022-cn-ext", "ISO-2022-CN", "utf-7", "UTF-16", "UTF-32", "IBM037",
                                       "EBCDIC-US", "ISO-2022-KR", "latin1", "iso-ir-165", "CP1252", "HZ",
                                       "utf-8//TRANSLIT", "iso-8859-1//IGNORE", "koi8-r//x", "../utf-8"};
    std::mt19937 random(17);
    const char pool[] = "abcxyz0189-_.:";
    for (int i = 0; i < 12; ++i) {
        std::string token;
        for (size_t k = 1 + random() % 12; k > 0; --k)
            token += pool[random() % (sizeof pool - 1)];
        labels.push_back(token);
    }
    return labels;
}

std::string Labelled(const std::string& label)
{
    return "Subject: =?" + label + "?q?caf=E9?=\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=\"" + label + "\"\r\n\r\ncaf\xE9 \x1b$B$\"\r\n"
           "--b\r\nContent-Type: text/html\r\n\r\n<meta http-equiv=Content-Type content=\"text/html; charset=" +
           label + "\">caf\xE9\r\n"
           "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=" + label +
           "''caf%E9.pdf\r\n\r\nx\r\n--b--\r\n";
}

class CharsetTargetsTest : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        std::lock_guard lock(sObservedMutex);
        sTargets.clear();
        sObserving = true;
    }
    void TearDown() override
    {
        {
            std::lock_guard lock(sObservedMutex);
            sObserving = false;
        }
        MailTreeTest::TearDown();
    }

    // Every step, each on a fresh tree; errors are allowed, only the
    // converters asked for count.
    void RunSteps(const std::string& text, const char* label)
    {
        for (int step = 0; step < 7; ++step) {
            QELMailMessage* built = nullptr;
            if (QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                          static_cast<u32>(text.size()), nullptr, 1, &built) != 0)
                return;
            MailMessagePtr message(built);
            QELMailHeaders* headers = QELMailPeekMessageHeaders(built);
            switch (step) {
            case 0: (void)QELMailHomogenizeMessageCharsets(context_, built); break;
            case 1: (void)QELMailConvertMessageCharset(context_, built, nullptr, nullptr, 0); break;
            case 2: (void)QELMailConvertMessageCharset(context_, built, label, nullptr, 0); break;
            case 3: ConvertLeaves(built, nullptr); break;
            case 4: ConvertLeaves(built, label); break;
            case 5: (void)QELMailSetHeaderValueUTF8(context_, built, headers, "X-Note", "5 \xE2\x82\xAC \xE6\x97\xA5", 0, nullptr); break;
            case 6: (void)QELMailSetHeaderValueUTF8(context_, built, headers, "X-Note", "caf\xC3\xA9", 0, label); break;
            }
        }
    }

    void ConvertLeaves(QELMailMessage* message, const char* charset)
    {
        struct State {
            QELContext* context;
            const char* charset;
        } state{context_, charset};
        (void)QELMailIterateParts(
            QELMailPeekMessageTopPart(message),
            [](QELMailPart* part, void* user) -> QELError {
                const auto* s = static_cast<State*>(user);
                if (QELMailIsTextLeafInt(part))
                    (void)QELMailConvertPartCharset(s->context, part, s->charset, nullptr);
                return 0;
            },
            &state, 40);
    }
};

TEST_F(CharsetTargetsTest, NoTargetOutsideTheAllowedList)
{
    for (const std::string& label : Labels())
        RunSteps(Labelled(label), label.c_str());
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QEL_TEST_DATA_DIR) / "mime")) {
        if (entry.path().extension() == ".eml")
            RunSteps(CorpusText(entry.path().filename().string()), "iso-2022-cn-ext");
    }
    std::lock_guard lock(sObservedMutex);
    EXPECT_GT(sTargets.size(), 3u);
    for (const std::string& target : sTargets)
        EXPECT_TRUE(sAllowedIconvTarget(target)) << target;
}

} // namespace
