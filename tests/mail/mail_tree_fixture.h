// Helpers for the mail tree tests: a crypto-layer context, building a tree
// from text and writing it back.
#pragma once

#include "mail/tree/mail_tree.h"

#include "QELsdk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

struct MailMessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};
using MailMessagePtr = std::unique_ptr<QELMailMessage, MailMessageDeleter>;

class MailTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0); }
    void TearDown() override { QELFreeContext(context_); }

    // A tree over `text`, which must outlive it unless `copy` is set.
    MailMessagePtr Build(std::string_view text, u8 copy = 1, QELError expected = 0)
    {
        QELMailMessage* message = nullptr;
        EXPECT_EQ(QELMailNewMessageFromData(context_, reinterpret_cast<const u8*>(text.data()),
                                            static_cast<u32>(text.size()), nullptr, copy, &message),
                  expected);
        return MailMessagePtr(message);
    }

    static std::string Written(QELMailMessage* message)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekMessageData(message, &data, &length), 0);
        return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    }

    static std::string WrittenPart(QELMailPart* part)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartFullCache(part, &data, &length), 0);
        return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    }

    QELContext* context_ = nullptr;
};
