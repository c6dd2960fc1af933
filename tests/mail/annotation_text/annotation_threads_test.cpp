// Annotating on many threads while another installs and replaces the RTF
// hook: each annotating thread sees a whole hook (procedure and its own
// user value) or none. Run under ThreadSanitizer by `./dev tsan`.
#include "mail/annotation_text/annotate_leaf_part.h"

#include "mail/annotation_text/annotation_text_fixture.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {
namespace {

constexpr char kRTF[] = "Content-Type: text/rtf\r\n\r\n{\\rtf1 body}";
constexpr char kPlain[] = "Content-Type: text/plain\r\n\r\nbody\r\n";

char tagA[] = "{A}";
char tagB[] = "{B}";

// Each hook writes the tag of its user value, or "{mix}" for another hook's
// value: a procedure seen with the wrong user value would show.
QELError sWriteTag(const char* expected, void* user, u8** newBody, u32* newLength)
{
    const char* tag = user == expected ? expected : "{mix}";
    const size_t length = std::strlen(tag);
    *newBody = static_cast<u8*>(std::malloc(length));
    std::memcpy(*newBody, tag, length);
    *newLength = static_cast<u32>(length);
    return 0;
}

QELError sTaggingHook(const char*, const char*, const u8*, u32, u8** newBody, u32* newLength, void* user)
{
    return sWriteTag(tagA, user, newBody, newLength);
}

QELError sOtherHook(const char*, const char*, const u8*, u32, u8** newBody, u32* newLength, void* user)
{
    return sWriteTag(tagB, user, newBody, newLength);
}

class AnnotationThreadsTest : public AnnotationTextTest {};

TEST_F(AnnotationThreadsTest, HookReplacedWhileThreadsAnnotate)
{
    struct Uninstall {
        ~Uninstall() { QELMailAnnotateSetRTFAnnotationProc(nullptr, nullptr); }
    } uninstall;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread installer([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2)
                QELMailAnnotateSetRTFAnnotationProc(&sTaggingHook, tagA);
            else
                QELMailAnnotateSetRTFAnnotationProc(&sOtherHook, tagB);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            QELContext* context = nullptr;
            if (QELNewContext(kQELAPIVersion, &context) != 0) {
                ++failures;
                return;
            }
            for (int round = 0; round < 40; ++round) {
                const std::string text = t == 0 ? kRTF : kPlain;
                QELMailMessage* message = nullptr;
                if (QELMailNewMessageFromData(context, reinterpret_cast<const u8*>(text.data()),
                                              static_cast<u32>(text.size()), nullptr, 1, &message) != 0) {
                    ++failures;
                    continue;
                }
                QELMailSetPartAnnotation(context, QELMailPeekMessageTopPart(message), SignerResult("A").get());
                if (QELMailAnnotateMessage(context, message, 1) != 0)
                    ++failures;
                const u8* body = nullptr;
                u32 length = 0;
                // The RTF body moves below the text/plain part inserted for the lines.
                QELMailPart* top = QELMailPeekMessageTopPart(message);
                QELMailPeekPartData(t == 0 ? QELMailPeekPartMultipartSubPart(top, 1) : top, 1, &body, &length);
                const std::string out(reinterpret_cast<const char*>(body), length);
                if (t == 0 && out != "{A}" && out != "{B}" && out != "{\\rtf1 body}")
                    ++failures;
                if (t != 0 && out.find("* QEL Signed") != 0)
                    ++failures;
                QELMailDeleteMessage(message);
            }
            QELFreeContext(context);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    stop = true;
    installer.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace qeltest
