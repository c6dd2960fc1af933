// The proxy's own answer from a cached decrypted message against a real IMAP
// server holding the same message: Dovecot is asked directly for the header,
// the text and the sections of its copy, and each item's bytes must equal
// the bytes the proxy answers for the cached form. Structures (BODY,
// BODYSTRUCTURE) come from the builders, which are held to Dovecot's own
// under their normalisation elsewhere; the writer's tests show it copies the
// builders' text unchanged.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "fetch_response_fixture.h"
#include "integration/kit/dovecot.h"
#include "integration/kit/imap_bridge.h"
#include "integration/kit/test_ca.h"
#include "support/external_tool.h"

using namespace QELProxy;
using ::testing::IsEmpty;

namespace {

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

constexpr char kMissing[] = "\x7F missing or unreadable";

// The value of the item `name` (any case) in one FETCH response: a literal's
// or quoted string's bytes, "NIL", or kMissing.
std::string ItemValue(const std::string& response, const std::string& name)
{
    const std::string upper = Upper(response);
    const std::string key = Upper(name) + " ";
    size_t found = upper.find(key);
    while (found != std::string::npos && found > 0 && upper[found - 1] != ' ' &&
           upper[found - 1] != '(')
        found = upper.find(key, found + 1);
    if (found == std::string::npos)
        return kMissing;
    size_t at = found + key.size();
    if (response.compare(at, 3, "NIL") == 0)
        return "NIL";
    if (response[at] == '"') {
        std::string out;
        for (++at; at < response.size() && response[at] != '"'; ++at) {
            if (response[at] == '\\')
                ++at;
            out += response[at];
        }
        return out;
    }
    if (response[at] != '{')
        return kMissing;
    const size_t length = std::stoul(response.substr(at + 1));
    const size_t data = response.find("}\r\n", at);
    if (data == std::string::npos || data + 3 + length > response.size())
        return kMissing;
    return response.substr(data + 3, length);
}

std::string Crlf(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

class FetchDovecotInterop : public FetchResponseTest {
protected:
    void SetUp() override
    {
        FetchResponseTest::SetUp();
        QEL_REQUIRE_PROGRAMS("dovecot", "openssl");
        ASSERT_TRUE(ca.ok()) << ca.error();
    }

    qeltest::TempDir dir;
    qelkit::TestCA ca{dir.Path(), "test"};
    qelkit::CertFiles cert = ca.issue("server");
};

TEST_F(FetchDovecotInterop, SectionsOfTheCachedMessageAreDovecotsOwn)
{
    // As a decrypted OpenPGP/MIME message comes out of the mail library: a
    // text and an attachment, 8-bit header text included.
    const std::string lf =
        "From: Dave <dave@example.org>\nTo: carol@example.org\nSubject: plans \xC3\xA9t\xC3\xA9\n"
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
        "--b1\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
        "The heron flies at midnight\n\n"
        "--b1\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\nContent-Transfer-Encoding: base64\n\n"
        "AAECAwQFBgcICQ==\n--b1--\n";
    const std::string items[] = {"RFC822.HEADER", "RFC822.TEXT", "BODY[1]", "BODY[1.MIME]",
                                 "BODY[2]", "BODY[2.MIME]", "BODY[HEADER.FIELDS (Subject From)]",
                                 "BODY[HEADER.FIELDS.NOT (Subject From)]", "BODY[TEXT]"};
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "" : " ") + item;

    qelkit::Dovecot dovecot(dir, cert);
    dovecot.Deliver("1700000001.m", lf);
    ASSERT_TRUE(dovecot.waitReady());
    qelkit::IMAPBridge direct(dovecot.imapPort());
    ASSERT_TRUE(direct.ok());
    const std::string login = direct.Command("d1 LOGIN " + qelkit::Dovecot::kUser + " " +
                                             qelkit::Dovecot::kPassword);
    ASSERT_NE(login.find("d1 OK"), std::string::npos) << login;
    ASSERT_NE(direct.Command("d2 SELECT INBOX").find("d2 OK"), std::string::npos);
    const std::string theirs = direct.Command("d3 FETCH 1 (" + list + ")");
    ASSERT_NE(theirs.find("d3 OK"), std::string::npos) << theirs;

    CacheDecrypted(5, Crlf(lf));
    ClientFetch("5 (" + list + ")", {5});
    const std::string ours = Deliver("* 5 FETCH (UID 50)\r\n");
    EXPECT_THAT(Left(), IsEmpty());
    for (const std::string& item : items) {
        SCOPED_TRACE(item);
        const std::string expected = ItemValue(theirs, item);
        EXPECT_NE(expected, kMissing) << theirs;
        EXPECT_EQ(ItemValue(ours, item), expected) << ours;
    }
}

} // namespace
