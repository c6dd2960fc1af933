// The options record's lifecycle: clearing releases every owned field once
// and leaves none behind, so clearing again or freeing afterwards (the
// sanitizer build watches) releases nothing twice.
#include "mail/process/pipeline_fixture.h"

#include <cstdlib>
#include <cstring>

namespace qeltest {
namespace {

class PipelineOptions : public PipelineTest {};

char* sCopy(const char* text)
{
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

TEST_F(PipelineOptions, ClearReleasesOwnedFieldsOnceAndFreeAfterwardsIsHarmless)
{
    QELMailProcessMessageOptions* options = nullptr;
    ASSERT_EQ(QELMailNewProcessMessageOptions(&options), 0);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->eventProc, nullptr);
    EXPECT_EQ(options->decryptKeyDB, nullptr);

    // Every owned field holds a reference or allocation of its own.
    QELKeyDB* db = AliceKeyDB();
    QELKeyDBObj* key = AliceKey();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(QELIncKeyDBRefCount(db), 0);
    options->decryptKeyDB = db;
    options->signingKey = key;
    options->smimeSigner = key;
    options->micKey = key;
    ASSERT_EQ(QELNewOneKeySet(key, &options->encryptKeySet), 0);
    ASSERT_EQ(QELBuildOptionList(&options->encodeOptions, QELODataIsASCII(1), QELOLastOption), 0);
    ASSERT_EQ(QELBuildOptionList(&options->decodeOptions, QELODataIsASCII(1), QELOLastOption), 0);
    options->textFooter = sCopy("text footer");
    options->textFooterLength = 11;
    options->htmlFooter = sCopy("<p>html footer</p>");
    options->htmlFooterLength = 18;
    // Borrowed fields stay as they are.
    QELOptionList* borrowed = nullptr;
    ASSERT_EQ(QELBuildOptionList(&borrowed, QELODataIsASCII(1), QELOLastOption), 0);
    options->extraEncodeOptions = borrowed;
    options->extraDecodeOptions = borrowed;
    char sender[] = "sender@example.com";
    options->senderAddress = sender;

    QELMailClearProcessMessageOptions(options);
    EXPECT_EQ(options->decryptKeyDB, nullptr);
    EXPECT_EQ(options->encodeOptions, nullptr);
    EXPECT_EQ(options->decodeOptions, nullptr);
    EXPECT_EQ(options->encryptKeySet, nullptr);
    EXPECT_EQ(options->signingKey, nullptr);
    EXPECT_EQ(options->smimeSigner, nullptr);
    EXPECT_EQ(options->micKey, nullptr);
    EXPECT_EQ(options->textFooter, nullptr);
    EXPECT_EQ(options->textFooterLength, 0u);
    EXPECT_EQ(options->htmlFooter, nullptr);
    EXPECT_EQ(options->htmlFooterLength, 0u);
    EXPECT_EQ(options->extraEncodeOptions, borrowed);
    EXPECT_EQ(options->senderAddress, sender);
    QELMailClearProcessMessageOptions(options);
    options->extraEncodeOptions = options->extraDecodeOptions = nullptr;
    QELMailFreeProcessMessageOptions(options);
    QELFreeOptionList(borrowed);

    // The fixture still holds its own reference: the database is alive.
    QELKeyIter* iter = nullptr;
    ASSERT_EQ(QELNewKeyIterFromKeyDB(db, &iter), 0);
    QELFreeKeyIter(iter);

    // Null is ignored everywhere.
    QELMailClearProcessMessageOptions(nullptr);
    QELMailFreeProcessMessageOptions(nullptr);
    QELMailFreeProcessMessageResult(nullptr);
    QELMailFree(nullptr);
    EXPECT_EQ(QELMailNewProcessMessageOptions(nullptr), kQELError_BadParameters);
}

} // namespace
} // namespace qeltest
