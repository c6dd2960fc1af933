// The caller's bytes are never written: every message of the MIME-views
// corpus, on read-only pages with a guard page behind them, goes through
// every step the library has, plus a footer step that decodes, rewrites and
// re-encodes every leaf. An unchanged run hands back the input itself. Both
// roads: the mail library's own call and a host's MsgWorkOnly context.
#include "mail/edit/transfer_encoding_choice.h"
#include "mail/tree/mail_headers.h"
#include "mail/process/pipeline_fixture.h"
#include "mail/process/pipeline_messages.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace qeltest {
namespace {

constexpr char kRewritten[] = "\r\n[rewritten by the test]\r\n";

// The leaf's transfer-decoded body with a line added, stored decoded, then
// re-encoded for transport.
QELError sRewriteLeaf(QELContext* context, QELMailPart* leaf)
{
    const u8* body = nullptr;
    u32 length = 0;
    if (QELError error = QELMailPeekPartData(leaf, 1, &body, &length))
        return error;
    std::string text(reinterpret_cast<const char*>(body), length);
    text += kRewritten;
    QELError error = QELMailSetLeafPartDataCopy(context, leaf, reinterpret_cast<u8*>(text.data()),
                                                static_cast<u32>(text.size()), kQELIOVecReference, nullptr, nullptr, 1);
    if (!error)
        error = QELMailSetPartTransferEncodingHeader(context, leaf, "BINARY");
    return error ? error : QELMailEncodePartForInternet(context, leaf, 0, 0, 0);
}

QELError sRewriteAll(QELContext* context, QELMailPart* part)
{
    if (part == nullptr)
        return 0;
    switch (QELMailGetPartKind(part)) {
    case kQELMailPartLeaf:
        return sRewriteLeaf(context, part);
    case kQELMailPartEmbedded:
        return sRewriteAll(context, QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)));
    default:
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            if (QELError error = sRewriteAll(context, QELMailPeekPartMultipartSubPart(part, i)))
                return error;
        return 0;
    }
}

std::vector<std::filesystem::path> CorpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QEL_TEST_DATA_DIR) / "mime"))
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class PipelineReadOnly : public PipelineRoadTest {};

TEST_P(PipelineReadOnly, CorpusGoesThroughEveryStepWithoutWritingTheInput)
{
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 24u);
    StepOverrides overrides;
    overrides.encryptAndSign = &ChangingEncrypt;
    overrides.addTrailer = [](QELContext* context, QELMailMessage* message, const u8*, u32, const u8*, u32) {
        return sRewriteAll(context, QELMailPeekMessageTopPart(message));
    };
    size_t parsed = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string message = ReadTestFile(file);
        const PipelineOutcome unchanged = Run({.message = message});
        if (unchanged.unparseable) {
            // The tree refuses it (a multipart without boundary): left alone,
            // which the hand-off reports as success.
            EXPECT_EQ(unchanged.error != 0, ThroughMailLibrary());
            EXPECT_EQ(unchanged.segments, 0u);
            continue;
        }
        ++parsed;
        EXPECT_EQ(unchanged.error, 0);
        EXPECT_TRUE(unchanged.outputIsInput);
        EXPECT_EQ(unchanged.output, message);

        // The integrity check, the From line and the strict re-encoding run
        // for real; a MIC header that holds no OpenPGP data (three zero
        // bytes) is only reported, and the run goes on.
        const ScopedProcessSteps steps(overrides);
        const PipelineOutcome rewritten = Run({.message = "X-QEL-Tesserand-MIC: AAAA\r\n" + message,
                                               .signingKey = AliceKey(),
                                               .micKey = AliceKey(),
                                               .encodeFormat = 'M',
                                               .addFooter = true,
                                               .textFooter = "footer",
                                               .setFromToSigner = true});
        EXPECT_EQ(rewritten.error, 0);
        EXPECT_TRUE(rewritten.changed);
        EXPECT_NE(rewritten.output, "X-QEL-Tesserand-MIC: AAAA\r\n" + message);
        EXPECT_THAT(rewritten.LogLines(), ::testing::ElementsAre("1:Error -11478 while checking spoof header"));
    }
    EXPECT_GE(parsed, files.size() - 1);
}

QEL_PIPELINE_ON_BOTH_ROADS(PipelineReadOnly);

} // namespace
} // namespace qeltest
