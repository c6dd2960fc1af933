// Messages signed by real tools (gpg: OpenPGP/MIME, openssl: S/MIME) go
// through building and writing back unchanged, and the same tools verify
// what comes out, also after a header of the message was edited.
#include "mail/mail_tree_fixture.h"
#include "support/external_tool.h"


#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A GnuPG home in a private folder; its agent and dirmngr end with it.
class GnuPGScratch : public qeltest::TempDir {
public:
    ~GnuPGScratch()
    {
        if (!Path().empty())
            (void)std::system(("gpgconf --homedir '" + Path() + "' --kill all >/dev/null 2>&1").c_str());
    }
};

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class MailTreeInterop : public MailTreeTest {
protected:
    // Built without and with copying: written back unchanged; then with a
    // new Subject. Returns the edited message's bytes.
    std::string RoundTripAndEdit(const std::string& input)
    {
        for (u8 copy : {0, 1}) {
            MailMessagePtr message = Build(input, copy);
            EXPECT_TRUE(message);
            if (!message)
                return {};
            EXPECT_EQ(Written(message.get()), input);
        }
        MailMessagePtr message = Build(input, 0);
        EXPECT_EQ(QELMailSetHeaderValue(context_, QELMailPeekMessageHeaders(message.get()), "Subject",
                                        "edited by the tree", 0), 0);
        const std::string edited = Written(message.get());
        EXPECT_NE(edited, input);
        EXPECT_NE(edited.find("Subject: edited by the tree\r\n"), std::string::npos);
        return edited;
    }
};

TEST_F(MailTreeInterop, OpenPGPMIMESignedByGpg)
{
    QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
    GnuPGScratch dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string home = "GNUPGHOME='" + dir.Path() + "' ";
    ASSERT_EQ(Shell(home + "gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key "
                         "'Tree Test <tree@example.com>' ed25519 sign 1d"), 0);
    const std::string child = "Content-Type: text/plain; charset=us-ascii\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                              "Signed text,  with trailing blanks=20\r\nand a second line.\r\n";
    WriteFile(dir.File("child"), child);
    ASSERT_EQ(Shell(home + "gpg --batch --yes --armor --digest-algo SHA256 --detach-sign -o '" + dir.File("child.asc") +
                  "' '" + dir.File("child") + "'"), 0);
    std::string signature = ReadFile(dir.File("child.asc"));
    std::string crlf;
    for (char c : signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string input = "From: Tree Test <tree@example.com>\r\nTo: bob@example.com\r\n"
                              "Subject: signed\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n"
                              " protocol=\"application/pgp-signature\"; boundary=\"sig-b\"\r\n\r\n"
                              "This is an OpenPGP/MIME signed message\r\n--sig-b\r\n" + child +
                              "\r\n--sig-b\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n" +
                              crlf + "\r\n--sig-b--\r\n";
    const std::string edited = RoundTripAndEdit(input);
    // The first child, cut from the written bytes, still verifies.
    const size_t start = edited.find("\r\n--sig-b\r\n") + 11;
    const size_t end = edited.find("\r\n--sig-b\r\n", start);
    ASSERT_NE(end, std::string::npos);
    WriteFile(dir.File("written-child"), edited.substr(start, end - start));
    EXPECT_EQ(Shell(home + "gpg --batch --verify '" + dir.File("child.asc") + "' '" + dir.File("written-child") + "'"), 0);
    WriteFile(dir.File("tampered"), edited.substr(start, end - start) + " ");
    EXPECT_NE(Shell(home + "gpg --batch --verify '" + dir.File("child.asc") + "' '" + dir.File("tampered") + "'"), 0);
}

TEST_F(MailTreeInterop, SMIMESignedByOpenSSL)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    qeltest::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string key = dir.File("key.pem"), cert = dir.File("cert.pem");
    ASSERT_EQ(Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
                  "'/CN=Tree Test/emailAddress=tree@example.com' -keyout '" + key + "' -out '" + cert + "'"), 0);
    WriteFile(dir.File("content"), "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                                   "S/MIME signed text\r\nwith two lines.\r\n");
    ASSERT_EQ(Shell("openssl smime -sign -crlfeol -md sha256 -in '" + dir.File("content") + "' -signer '" + cert +
                  "' -inkey '" + key + "' -from tree@example.com -to bob@example.com -subject signed -out '" +
                  dir.File("signed.eml") + "'"), 0);
    const std::string input = ReadFile(dir.File("signed.eml"));
    ASSERT_NE(input.find("multipart/signed"), std::string::npos);
    const std::string edited = RoundTripAndEdit(input);
    WriteFile(dir.File("edited.eml"), edited);
    EXPECT_EQ(Shell("openssl smime -verify -noverify -in '" + dir.File("edited.eml") + "' -out /dev/null"), 0);
    std::string tampered = edited;
    tampered.replace(tampered.find("two lines"), 3, "six");
    WriteFile(dir.File("tampered.eml"), tampered);
    EXPECT_NE(Shell("openssl smime -verify -noverify -in '" + dir.File("tampered.eml") + "' -out /dev/null"), 0);
}

} // namespace
