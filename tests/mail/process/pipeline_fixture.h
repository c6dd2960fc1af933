// The pipeline tests' fixture: a crypto-layer context, the runner, a test
// key, and a check at the end of every test that each output it produced
// parses with Python's email package. PipelineRoadTest runs a case on both
// roads: straight through the mail library, and as a host through a
// MsgWorkOnly context of the proxy library.
#pragma once

#include "harness/gpg_keyring.h"
#include "mail/msg_work_only_runner.h"
#include "mail/process_runner.h"
#include "mail/process_step_seams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qeltest {

inline std::string ReadTestFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QELNewContext(kQELAPIVersion, &context_), 0); }
    void TearDown() override
    {
        if (!outputs_.empty()) {
            EXPECT_EQ(ParseWithPythonEmail(outputs_), "");
        }
        if (keySet_)
            QELFreeKeySet(keySet_);
        if (keyDB_)
            QELFreeKeyDB(keyDB_);
        QELFreeContext(context_);
    }

    PipelineOutcome Run(const PipelineInput& input)
    {
        PipelineOutcome outcome = runner_->Run(context_, input);
        if (!outcome.output.empty())
            outputs_.push_back(outcome.output);
        return outcome;
    }

    // Alice's public OpenPGP key from the committed fixtures, in a database
    // of its own, and a key set holding it.
    QELKeyDBObj* AliceKey()
    {
        if (keyDB_ == nullptr) {
            keyDB_ = ImportArmored(context_,
                                   ReadTestFile(std::filesystem::path(QEL_TEST_DATA_DIR) / "openpgp" / "alice.pub.asc"));
            EXPECT_NE(keyDB_, nullptr);
            QELKeyIter* iter = nullptr;
            if (keyDB_ && QELNewKeyIterFromKeyDB(keyDB_, &iter) == 0) {
                EXPECT_EQ(QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key_), 0);
                QELFreeKeyIter(iter);
            }
        }
        return key_;
    }
    QELKeySet* AliceKeySet()
    {
        if (keySet_ == nullptr && AliceKey() != nullptr) {
            EXPECT_EQ(QELNewOneKeySet(key_, &keySet_), 0);
        }
        return keySet_;
    }
    QELKeyDB* AliceKeyDB()
    {
        AliceKey();
        return keyDB_;
    }

    QELContext* context_ = nullptr;
    std::unique_ptr<PipelineRunner> runner_ = std::make_unique<MailLibraryPipeline>();
    std::vector<std::string> outputs_;

private:
    QELKeyDB* keyDB_ = nullptr;
    QELKeyDBObj* key_ = nullptr;
    QELKeySet* keySet_ = nullptr;
};

enum class Road { MailLibrary, MsgWorkOnly };

inline std::string RoadName(const ::testing::TestParamInfo<Road>& info)
{
    return info.param == Road::MailLibrary ? "MailLibrary" : "MsgWorkOnly";
}

class PipelineRoadTest : public PipelineTest, public ::testing::WithParamInterface<Road> {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        if (GetParam() == Road::MsgWorkOnly)
            runner_ = std::make_unique<MsgWorkOnlyPipeline>();
    }
    void TearDown() override
    {
        runner_.reset();
        PipelineTest::TearDown();
    }
    bool ThroughMailLibrary() const { return GetParam() == Road::MailLibrary; }
};

// Runs every case of `suite` (a PipelineRoadTest) on both roads.
#define QEL_PIPELINE_ON_BOTH_ROADS(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(Road, suite, ::testing::Values(Road::MailLibrary, Road::MsgWorkOnly), RoadName)

} // namespace qeltest
