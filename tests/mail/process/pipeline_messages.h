// Messages and step replacements shared by the pipeline tests.
#pragma once

#include "mail/annotate/annotation_records.h"
#include "mail/annotate/part_annotation.h"
#include "mail/part_tree_fixture.h"
#include "mail/process_step_seams.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

#include <string>

namespace qeltest {

inline constexpr char kPlainMessage[] = "From: Alice <alice@example.com>\r\n"
                                        "To: Bob <bob@example.com>\r\n"
                                        "Subject: Plan\r\n"
                                        "MIME-Version: 1.0\r\n"
                                        "Content-Type: text/plain; charset=us-ascii\r\n"
                                        "\r\n"
                                        "Hello Bob.\r\n";

// kPlainMessage with a header inserted after its first line.
inline std::string WithHeader(const std::string& header)
{
    std::string message = kPlainMessage;
    message.insert(message.find("\r\n") + 2, header + "\r\n");
    return message;
}

// Multiparts nested past the tree's limit: the tree refuses to build it.
inline std::string TooDeepMessage()
{
    std::string head = "MIME-Version: 1.0\r\n";
    std::string tail;
    for (int i = 0; i < 101; ++i) {
        head += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
                std::to_string(i) + "\r\n";
        tail = "\r\n--b" + std::to_string(i) + "--\r\n" + tail;
    }
    return head + "Content-Type: text/plain\r\n\r\ndeep\r\n" + tail;
}

// Steps that report success (and a change) without touching the message.
inline QELError ChangingDecrypt(QELContext*, QELMailMessage*, QELMailDecryptAndVerifyOptions*, QELKeySet**,
                                QELMailDecryptAndVerifyResult* result)
{
    result->changed = 1;
    return 0;
}
// A decrypt step that decrypted the first part of a multipart.
inline QELError DecryptFirstPart(QELContext* context, QELMailMessage* message, QELMailDecryptAndVerifyOptions*,
                                 QELKeySet**, QELMailDecryptAndVerifyResult* result)
{
    result->changed = 1;
    result->sawCrypto = 1;
    return QELMailSetPartAnnotation(context, PartAt(message, "0"), EncryptedResult().get());
}
inline QELError EmptySummary(QELContext*, QELMailMessage*, QELMailAnnotationSummary** summary)
{
    *summary = nullptr;
    return 0;
}
inline QELError ChangingEncrypt(QELContext*, QELMailMessage*, const QELMailEncryptAndSignOptions*,
                                QELMailEncryptAndSignResult* result)
{
    result->changed = 1;
    return 0;
}
inline QELError QuietAnnotate(QELContext*, QELMailMessage*, u32)
{
    return 0;
}
inline QELError QuietTrailer(QELContext*, QELMailMessage*, const u8*, u32, const u8*, u32)
{
    return 0;
}

// The number of message headers of that name in the output's header block.
inline int HeaderCount(const std::string& message, const std::string& name)
{
    const std::string block = message.substr(0, message.find("\r\n\r\n") + 2);
    int count = 0;
    for (size_t at = 0; (at = block.find("\r\n" + name + ":", at)) != std::string::npos; at += 2)
        ++count;
    return count + (block.rfind(name + ":", 0) == 0 ? 1 : 0);
}

} // namespace qeltest
