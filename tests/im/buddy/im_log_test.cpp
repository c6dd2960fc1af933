// The IM log event carries category, code and the arguments as the header's
// table types them; and the passphrase handler ignores every SDK event but 6.
#include <gtest/gtest.h>

#include "im/buddy/im_log.h"
#include "im/buddy/passphrase_handler.h"
#include "im/im_fixture.h"

namespace {

using imtest::ImConnection;
using imtest::IMLogArgumentKinds;

// The category of each code, from the header's table.
u32 CategoryOf(u32 code)
{
    if (code == 15 || code == 48)
        return 1;
    if (code == 18 || code == 19 || code == 30 || code == 31 || code == 32 || code == 43 ||
        code == 46 || code == 47)
        return 2;
    if (code == 1 || code == 20 || (code >= 23 && code <= 27) || (code >= 33 && code <= 37) ||
        (code >= 40 && code <= 42))
        return 4;
    return 8;
}

// Raises a code with arguments of the documented types.
QELError Raise(QELProxyContext* context, u32 code)
{
    const std::string kinds = IMLogArgumentKinds(code);
    const u32 category = CategoryOf(code);
    if (kinds.empty())
        return qelProxyIMLog(context, category, code);
    if (kinds == "s")
        return qelProxyIMLog(context, category, code, "first");
    if (kinds == "ss")
        return qelProxyIMLog(context, category, code, "first", "second");
    if (kinds == "us")
        return qelProxyIMLog(context, category, code, 4000000000u, "second");
    if (kinds == "sii")
        return qelProxyIMLog(context, category, code, "first", 1, 2);
    ADD_FAILURE() << "no raiser for " << kinds;
    return -1;
}

TEST(IMLog, EveryCodeCarriesItsDocumentedArguments)
{
    ImConnection connection("me");
    for (u32 code = 1; code <= 48; ++code) {
        SCOPED_TRACE(code);
        ASSERT_NE(IMLogArgumentKinds(code), nullptr);
        EXPECT_EQ(Raise(connection.context(), code), 0);
        ASSERT_EQ(connection.logged.size(), code);
        const imtest::LoggedEntry& entry = connection.logged.back();
        EXPECT_EQ(entry.code, code);
        EXPECT_EQ(entry.category, CategoryOf(code));
        const std::string kinds = IMLogArgumentKinds(code);
        ASSERT_EQ(entry.args.size(), kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            const char* expected = kinds[i] == 'u' ? "4000000000"
                                   : kinds[i] == 'i' ? (i == 1 ? "1" : "2")
                                   : (i == 0 ? "first" : "second");
            EXPECT_EQ(entry.args[i], expected);
        }
    }
}

TEST(IMLog, TheHostsAnswerIsReturnedAndNoHandlerIsQuiet)
{
    ImConnection connection("me");
    connection.host().OnEvent(kQELProxyEvent_IMLog, [](QELProxyEvent& event) {
        EXPECT_EQ(event.data.imLog.reserved, 0u);
        return QELError{-5};
    });
    EXPECT_EQ(qelProxyIMLog(connection.context(), 2, 18), -5);
    QELProxyIMContextHead bare{};
    EXPECT_EQ(qelProxyIMLog(&bare.header, 2, 18), 0);
    EXPECT_EQ(qelProxyIMLog(nullptr, 2, 18), 0);
}

TEST(PassphraseHandler, OtherSDKEventsGoOnWithoutAskingTheHost)
{
    ImConnection connection("me");
    for (u32 type : {kQELEvent_Initial, kQELEvent_Recipients, kQELEvent_Output, kQELEvent_Final}) {
        QELEvent event{};
        event.type = type;
        EXPECT_EQ(sEventHandler(connection.context()->sdkContext, &event, connection.context()), 0);
    }
    EXPECT_EQ(sEventHandler(nullptr, nullptr, connection.context()), 0);
    EXPECT_EQ(connection.host().Count(kQELProxyEvent_IMPassphrase), 0u);
}

} // namespace
