// Option lists: consumption of temporaries, persistent lists, nesting,
// merging and builder failures.
#include <gtest/gtest.h>

#include "sdk/openpgp_fixtures.h"
#include "sdk/seams.h"
#include "sdk/base/live_counts.h"
#include "sdk/options/option_list.h"

using namespace sdktest;
using qel::sdk::OptionKind;

namespace {

std::vector<OptionKind> KindsOf(const QELOptionList* list)
{
    std::vector<OptionKind> kinds;
    for (const auto& option : list->options)
        kinds.push_back(option.kind);
    return kinds;
}

class OptionsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(qel::sdk::Live().optionLists.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keySets.load(), 0);
        EXPECT_EQ(qel::sdk::Live().keyDBs.load(), 0);
    }
    ScopedContext context;
};

TEST_F(OptionsTest, PersistentListsAreExpandedInPlaceAndNeverConsumed)
{
    QELOptionList* inner = nullptr;
    ASSERT_EQ(QELBuildOptionList(&inner, QELOArmorOutput(1), QELONullOption, QELOOutputFormat(1),
                                 QELOLastOption),
              kQELError_NoErr);
    QELOptionList* outer = nullptr;
    ASSERT_EQ(QELBuildOptionList(&outer, QELODataIsASCII(1), inner, QELOOutputFormat(12001), inner,
                                 QELOLastOption),
              kQELError_NoErr);
    EXPECT_EQ(KindsOf(inner), (std::vector<OptionKind>{OptionKind::ArmorOutput, OptionKind::OutputFormat}));
    EXPECT_EQ(KindsOf(outer),
              (std::vector<OptionKind>{OptionKind::DataIsASCII, OptionKind::ArmorOutput,
                                       OptionKind::OutputFormat, OptionKind::OutputFormat,
                                       OptionKind::ArmorOutput, OptionKind::OutputFormat}));
    // The last single-valued option wins.
    EXPECT_EQ(qel::sdk::ValueOf(outer->options, OptionKind::OutputFormat, 0), 1u);
    QELFreeOptionList(inner);
    QELFreeOptionList(outer);
    EXPECT_EQ(QELFreeOptionList(nullptr), kQELError_NoErr);
    EXPECT_EQ(QELFreeOptionList(QELONullOption), kQELError_NoErr);
}

TEST_F(OptionsTest, BuilderArgumentsAreCheckedAndCopied)
{
    std::string name(300, 'a');
    name.replace(254, 2, "\xc3\xa9");  // a two-byte character across the 255 limit
    QELOptionList* list = nullptr;
    char charset[] = "UTF-8";
    ASSERT_EQ(QELBuildOptionList(&list, QELOFileNameString(name.c_str()), QELOCharsetString(charset),
                                 QELOPassphraseBuffer("secret", 6), QELOLastOption),
              kQELError_NoErr);
    charset[0] = 'X';
    EXPECT_EQ(list->options[0].text.size(), 254u);
    EXPECT_EQ(list->options[1].text, "UTF-8");
    ASSERT_TRUE(list->options[2].secret);
    EXPECT_TRUE(QELIsSecureData(list->options[2].secret->data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list->options[2].secret->data()), 6), "secret");
    QELFreeOptionList(list);

    struct Case {
        const char* what;
        QELOptionList* option;
    } bad[] = {
        {"charset with a line break", QELOCharsetString("UTF-8\r\nX-Evil: 1")},
        {"charset too long", QELOCharsetString(std::string(41, 'a').c_str())},
        {"empty charset", QELOCharsetString("")},
        {"line end type", QELOOutputLineEndType(4)},
        {"no output pointer", QELOAllocatedOutputBuffer(nullptr, 10, nullptr)},
        {"no key", QELOSignWithKey(nullptr, QELOLastOption)},
        {"foreign sub-option", QELOSignWithKey(nullptr, QELOArmorOutput(1), QELOLastOption)},
        {"two passphrases", QELOConventionalEncrypt(QELOPassphraseBuffer("a", 1), QELOPassphraseBuffer("b", 1),
                                                    QELOLastOption)},
        {"no passphrase", QELOConventionalEncrypt(QELOLastOption)},
    };
    for (const Case& c : bad) {
        QELOptionList* out = nullptr;
        EXPECT_EQ(QELBuildOptionList(&out, QELOArmorOutput(1), c.option, QELOLastOption),
                  kQELError_BadParameters)
            << c.what;
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(OptionsTest, SubListsTakeOnlyTheirOwnOptions)
{
    QELOptionList* out = nullptr;
    EXPECT_EQ(QELBuildOptionList(&out, QELODetachedSig(QELOInputBuffer("x", 1), QELOLastOption),
                                 QELODetachedSig(QELOLastOption), QELOLastOption),
              kQELError_NoErr);
    QELFreeOptionList(out);
    EXPECT_EQ(QELBuildOptionList(&out,
                                 QELODetachedSig(QELODetachedSig(QELOInputBuffer("x", 1), QELOLastOption),
                                                 QELOLastOption),
                                 QELOLastOption),
              kQELError_BadParameters);
}

TEST_F(OptionsTest, BuilderAllocationFailureFailsTheCallAndLeaksNothing)
{
    QELOptionList* failed = nullptr;
    {
        OptionAllocationFailure failure;
        failed = QELOArmorOutput(1);
    }
    QELKeyDB* db = nullptr;
    const Bytes key = ReadFixture("alice.pub.asc");
    // Every temporary is consumed even though the call fails.
    EXPECT_EQ(QELImport(context, &db, QELOInputBuffer(key.data(), static_cast<u32>(key.size())), failed,
                        QELOPassphraseBuffer("p", 1), QELOLastOption),
              kQELError_OutOfMemory);
    EXPECT_EQ(db, nullptr);
}

}  // namespace
