// Secured-part detection on what the real tools make: gpg's clear-signed,
// encrypted, detached-signature and signed binary output, RFC 3156
// multipart/encrypted and QEL-EML files assembled from it, and openssl's
// S/MIME signed and enveloped messages. A missing tool fails the test.
#include "mail/codec/base64.h"
#include "support/external_tool.h"
#include "mail/gpg_keyring.h"
#include "mail/mail_tree_fixture.h"
#include "mail/secure/secured_parts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::string CRLF(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r'))
            out += '\r';
        out += c;
    }
    return out;
}

std::string Base64(const std::string& bytes)
{
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(QELMailBase64Encode(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1,
                                  &text, &length),
              0);
    std::string out(text, length);
    std::free(text);
    return out;
}

std::string Attachment(const std::string& type, const std::string& name, const std::string& bytes)
{
    return "Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bytes) + "\r\n";
}

std::string Message(const std::string& top)
{
    return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + top;
}

std::string Mixed(const std::string& boundary, const std::vector<std::string>& children, const std::string& subtype = "mixed",
                  const std::string& parameters = "")
{
    std::string out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"" + parameters +
                      "\r\n\r\n";
    for (const std::string& child : children)
        out += "--" + boundary + "\r\n" + child + "\r\n";
    return out + "--" + boundary + "--\r\n";
}

struct Answer {
    std::string secured;  // IsMessageSecured without and with acceptSigned
    u8 isSigned;
    char format;  // '-' for none
};

class SecuredPartsInterop : public MailTreeTest {
protected:
    Answer Ask(const std::string& text)
    {
        MailMessagePtr message = Build(text, 0);
        EXPECT_TRUE(message);
        if (!message)
            return {};
        Answer answer{"", 0, 0};
        for (u8 acceptSigned : {0, 1}) {
            u8 secured = 9;
            EXPECT_EQ(QELMailIsMessageSecured(message.get(), acceptSigned, &secured), 0);
            answer.secured += static_cast<char>('0' + secured);
        }
        EXPECT_EQ(QELMailIsMessageSigned(context_, message.get(), 0, &answer.isSigned), 0);
        QELMailSecurityFormat format = 0;
        EXPECT_EQ(QELMailGetPartSecurityFormat(QELMailPeekMessageTopPart(message.get()), &format), 0);
        answer.format = format == 99 ? '-' : static_cast<char>(format);
        EXPECT_EQ(Written(message.get()), text) << "the tests change nothing";
        return answer;
    }

    // The signed answer for one leaf given as a whole part.
    u8 LeafSigned(const std::string& part)
    {
        MailMessagePtr message = Build(Message(part), 1);
        u8 isSigned = 9;
        EXPECT_EQ(QELMailIsMessageSigned(context_, message.get(), 0, &isSigned), 0);
        return isSigned;
    }
};

void ExpectAnswer(const Answer& got, const char* secured, u8 isSigned, char format)
{
    EXPECT_EQ(got.secured, secured);
    EXPECT_EQ(got.isSigned, isSigned);
    EXPECT_EQ(got.format, format);
}

TEST_F(SecuredPartsInterop, MadeByGpg)
{
    QEL_REQUIRE_PROGRAMS("gpg", "gpgconf");
    qeltest::GpgKeyring gpg;
    ASSERT_TRUE(gpg.Usable());
    const std::string key = gpg.MakeKey({"Alice <alice@example.com>"});
    ASSERT_FALSE(key.empty());
    ASSERT_TRUE(gpg.AddEncryptionSubkey(key));
    const std::string to = " --trust-model always --recipient " + key;

    const std::string clearSigned = gpg.ClearSign(key, "Hello Bob\n");
    ASSERT_FALSE(clearSigned.empty());
    ExpectAnswer(Ask(Message("Content-Type: text/plain\r\n\r\n" + CRLF(clearSigned))), "01", 1, 'L');

    std::string armored;
    ASSERT_EQ(gpg.Run("--armor --encrypt" + to, "secret text\n", armored), 0);
    ExpectAnswer(Ask(Message("Content-Type: text/plain\r\n\r\n\r\n" + CRLF(armored) + "\r\n")), "11", 0, 'L');

    // RFC 3156 multipart/encrypted.
    ExpectAnswer(Ask(Message(Mixed("enc",
                                   {"Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n",
                                    "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" +
                                        CRLF(armored)},
                                   "encrypted", "; protocol=\"application/pgp-encrypted\""))),
                 "11", 0, 'M');

    // The same armor with the QEL-EML header, as Message.qel.
    std::string eml = armored;
    eml.insert(eml.find('\n') + 1, "Content: QEL-EML\n");
    ExpectAnswer(Ask(Message(Mixed("eml", {"Content-Type: text/plain\r\n\r\nSee the attachment.\r\n",
                                           Attachment("application/octet-stream", "Message.qel", CRLF(eml))}))),
                 "11", 0, 'E');

    // A detached signature file beside its file; the signature file itself
    // is signed data to the crypto layer.
    std::string pdf = "%PDF-1.4\n";
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i)
        pdf += static_cast<char>(random());
    std::string signature;
    ASSERT_EQ(gpg.Run("--detach-sign --local-user " + key, pdf, signature), 0);
    const std::string pdfPart = Attachment("application/pdf", "report.pdf", pdf);
    const std::string sigPart = Attachment("application/pgp-signature", "report.pdf.sig", signature);
    ExpectAnswer(Ask(Message(Mixed("det", {pdfPart, sigPart}))), "01", 0, 'L');
    EXPECT_EQ(LeafSigned(sigPart), 1);
    EXPECT_EQ(LeafSigned(pdfPart), 0);

    // Binary files: signed, only encrypted, random bytes.
    std::string signedFile, encryptedFile;
    ASSERT_EQ(gpg.Run("--sign --local-user " + key, pdf, signedFile), 0);
    ASSERT_EQ(gpg.Run("--encrypt" + to, pdf, encryptedFile), 0);
    EXPECT_EQ(LeafSigned(Attachment("application/octet-stream", "report.pdf.gpg", signedFile)), 1);
    EXPECT_EQ(LeafSigned(Attachment("application/octet-stream", "report.pdf.gpg", encryptedFile)), 0);
    EXPECT_EQ(LeafSigned(Attachment("application/octet-stream", "noise.bin", pdf.substr(9))), 0);
}

TEST_F(SecuredPartsInterop, MadeByOpenSSL)
{
    QEL_REQUIRE_PROGRAMS("openssl");
    const std::string data = std::string(QEL_TEST_DATA_DIR) + "/smime/";
    const std::string content = "Content-Type: text/plain\r\n\r\nS/MIME text\r\n";
    std::string output;
    ASSERT_EQ(qeltest::RunTool("openssl smime -sign -crlfeol -md sha256 -signer '" + data +
                                   "alice_rsa.pem' -inkey '" + data + "alice_rsa.key' 2>/dev/null",
                               content, output),
              0);
    ASSERT_NE(output.find("multipart/signed"), std::string::npos);
    ExpectAnswer(Ask("Subject: signed\r\n" + output), "01", 1, 'S');

    ASSERT_EQ(qeltest::RunTool("openssl smime -encrypt -aes256 -crlfeol '" + data + "alice_rsa.pem' 2>/dev/null",
                               content, output),
              0);
    ASSERT_NE(output.find("pkcs7-mime"), std::string::npos);
    ExpectAnswer(Ask("Subject: enveloped\r\n" + output), "11", 0, 'S');
    MailMessagePtr message = Build("Subject: enveloped\r\n" + output);
    u8 smime = 0;
    ASSERT_EQ(QELMailIsMessageSecuredSMIME(message.get(), 0, &smime), 0);
    EXPECT_EQ(smime, 1);
}

} // namespace
