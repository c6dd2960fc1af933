// Sizes a sender controls (addresses in one field, parts, header fields)
// build in time linear in them, and several threads build texts over the
// same message bytes at once, as sessions do over one cached body. The size
// suite's name starts with "Linear", so size tests can be picked out by a
// filter.
#include "mailproxy/imapwire/imap_wire_fixture.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

using imapwire::Literal;
using imapwire::Section;

double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time of the best of three runs.
double Best(const std::function<void()>& run)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const double start = ProcessSeconds();
        run();
        best = std::min(best, ProcessSeconds() - start);
    }
    return best;
}

// Well under a second for work that a quadratic builder would take many
// seconds over; sanitizers slow everything several times.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kMostSeconds = 4.0;
#else
constexpr double kMostSeconds = 1.0;
#endif

std::string Encapsulating(const std::string& inner)
{
    return "Content-Type: message/rfc822\r\n\r\n" + inner;
}

TEST(LinearImapWire, TwentyThousandAddresses)
{
    std::string to = "To: ";
    for (int i = 0; i < 20000; ++i)
        to += (i ? ",\r\n " : "") + std::string("Person ") + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>";
    const std::string message = Encapsulating("From: a@x.org\r\n" + to + "\r\n\r\nbody\r\n");
    ReadOnlyMessage view(message);
    imapwire::Result result;
    const double seconds = Best([&] { result = imapwire::Structure(view.top(), true); });
    ASSERT_EQ(result.error, 0);
    const auto tree = qelimap::ParseItem(result.text);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->items[7].items[5].items.size(), 20000u);
    EXPECT_LT(seconds, kMostSeconds);
}

TEST(LinearImapWire, TenThousandParts)
{
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 10000; ++i)
        message += "--b\r\nContent-Type: text/plain; name=p" + std::to_string(i) + "\r\n\r\nline\r\n";
    message += "--b--\r\n";
    ReadOnlyMessage view(message);
    imapwire::Result result;
    const double seconds = Best([&] { result = imapwire::Structure(view.top(), true); });
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(qelimap::ParseItem(result.text)->items.size(), 10005u);
    imapwire::Result last;
    const double sectionSeconds = Best([&] { last = Section(view.top(), {.address = "10000"}); });
    EXPECT_EQ(last.text, Literal("line"));
    EXPECT_LT(seconds, kMostSeconds);
    EXPECT_LT(sectionSeconds, kMostSeconds);
}

TEST(LinearImapWire, TenThousandFieldsForFieldsNot)
{
    std::string header;
    for (int i = 0; i < 9999; ++i)
        header += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    header += "Subject: s\r\n";
    const std::string message = header + "\r\nbody\r\n";
    ReadOnlyMessage view(message);
    imapwire::Result result;
    const double seconds = Best([&] {
        result = Section(view.top(), {.type = kQELIMAPWireSectionFieldsNot, .names = {"Subject", "From", "To"}});
    });
    EXPECT_EQ(result.text, Literal(header.substr(0, header.size() - 12) + "\r\n"));
    EXPECT_LT(seconds, kMostSeconds);
}

TEST(ImapWireThreads, FourSessionsOverOneCachedBody)
{
    const std::string message = imapwire::Crlf(
        "From: Ann <ann@x.org>\n"
        "Subject: shared\n"
        "Content-Type: multipart/mixed; boundary=b\n"
        "\n"
        "--b\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "Content-Language: en, de\n"
        "\n"
        "hello\n"
        "--b\n"
        "Content-Type: message/rfc822\n"
        "\n"
        "From: Bob <bob@y.org>\n"
        "To: Team: c@z.org, d@z.org;\n"
        "Subject: inner\n"
        "\n"
        "inner body\n"
        "--b--\n");
    ReadOnlyBytes bytes(message);
    QELContext* context = nullptr;
    ASSERT_EQ(QELNewContext(kQELAPIVersion, &context), 0);
    // What one thread alone builds.
    auto build = [&] {
        std::string all;
        QELMIMEMessage* view = nullptr;
        if (QELMIMENewMessage(context, bytes.bytes(), static_cast<u32>(bytes.length()), &view) != 0)
            return all;
        QELMIMEPart* top = nullptr;
        QELMIMEMessagePeekTopPart(view, &top);
        for (bool extensible : {false, true})
            all += imapwire::Structure(top, extensible).text;
        for (const char* address : {"1", "2", "2.1"})
            for (u8 type : {kQELIMAPWireSectionNone, kQELIMAPWireSectionHeader, kQELIMAPWireSectionText,
                            kQELIMAPWireSectionMIME})
                all += Section(top, {.address = address, .type = type}).text;
        all += Section(top, {.type = kQELIMAPWireSectionFields, .names = {"Subject", "From"}}).text;
        QELMIMEFreeMessage(view);
        all += QELIMAPWireMessageBodyStructure(context, bytes.bytes(), static_cast<u32>(bytes.length()), nullptr);
        return all;
    };
    const std::string expected = build();
    ASSERT_FALSE(expected.empty());
    std::string results[4];
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &build] {
            for (int i = 0; i < 50; ++i)
                result = build();
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
    QELFreeContext(context);
}

} // namespace
