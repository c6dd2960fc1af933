// The annotation text tests' fixture: a fixed time zone and LC_TIME so the
// date reads the same everywhere, results with key ID strings, and the
// decoded text of a part after annotating.
#pragma once

#include "mail/annotate/annotation_records.h"
#include "mail/annotate/part_annotation.h"
#include "mail/annotation_text/annotate_message.h"
#include "mail/mail_tree_fixture.h"
#include "mail/part_tree_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace qeltest {

// 1700000000 in UTC, as ": %x at %X" writes it in the C locale.
inline constexpr char kDate[] = ": 11/14/23 at 22:13:20";
inline constexpr char kKeyID[] = "0x07070707 (OpenPGP)";

// A good signature with the key ID strings the events leave.
inline QELMailAnnotationPtr SignerResult(const char* name, bool encrypted = true)
{
    QELMailAnnotationPtr a = SignedResult(name);
    a->encrypted = encrypted;
    std::strcpy(a->qualifiedKeyIDString, kKeyID);
    std::strcpy(a->keyIDString, "0x07070707");
    return a;
}

class AnnotationTextTest : public MailTreeTest {
protected:
    void SetUp() override
    {
        MailTreeTest::SetUp();
        const char* tz = std::getenv("TZ");
        savedTZ_ = tz ? tz : "";
        hadTZ_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        savedTime_ = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C");
    }
    void TearDown() override
    {
        std::setlocale(LC_TIME, savedTime_.c_str());
        if (hadTZ_)
            setenv("TZ", savedTZ_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        MailTreeTest::TearDown();
    }

    void Set(QELMailMessage* message, const std::string& path, const QELMailAnnotationPtr& annotation)
    {
        ASSERT_EQ(QELMailSetPartAnnotation(context_, PartAt(message, path), annotation.get()), 0) << path;
    }

    // The part's transfer-decoded body.
    static std::string Body(QELMailPart* part)
    {
        const u8* data = nullptr;
        u32 length = 0;
        EXPECT_EQ(QELMailPeekPartData(part, 1, &data, &length), 0);
        return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    }

    // Annotates and writes the message back; the part at `path` is read
    // from the written bytes, so what travels is what is checked.
    std::string AnnotatedBody(QELMailMessage* message, u32 level, const std::string& path)
    {
        EXPECT_EQ(QELMailAnnotateMessage(context_, message, level), 0);
        const std::string written = Written(message);
        reread_ = Build(written);
        if (!reread_)
            return {};
        QELMailPart* part = PartAt(reread_.get(), path);
        return part ? Body(part) : std::string("<no part>");
    }

    MailMessagePtr reread_;

private:
    std::string savedTZ_;
    bool hadTZ_ = false;
    std::string savedTime_;
};

} // namespace qeltest
