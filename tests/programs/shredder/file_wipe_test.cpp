// The fake engine's wipe on single items: links lose only their name,
// a file with another name keeps its data there, FIFOs are never opened,
// and paths it must not act on are refused. (Whole trees: shredder_run_test.)
#include "platform/support/helper_processes.h"
#include "programs/engine/file_wipe.h"
#include "programs/engine/text_file.h"

#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qeltest::wipePath;

std::string read(const std::string& path)
{
    return qeltest::readTextFile(path).value_or("<missing>");
}

bool present(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

TEST(FakeEngineWipe, SingleItemsAsGiven)
{
    qeltest::TempFolder folder;
    const std::string target = folder.file("target");
    std::ofstream(target) << "target data";

    const std::string link = folder.file("link");
    fs::create_symlink(target, link);
    EXPECT_TRUE(wipePath(link));
    EXPECT_FALSE(present(link));
    EXPECT_EQ(read(target), "target data") << "a link's target is never opened";

    const std::string second = folder.file("second name");
    fs::create_hard_link(target, second);
    EXPECT_TRUE(wipePath(second));
    EXPECT_FALSE(present(second));
    EXPECT_EQ(read(target), "target data") << "the data also belongs to another name";

    // Opening a FIFO for reading or writing would wait for the other end.
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(wipePath(fifo));
    EXPECT_FALSE(present(fifo));

    std::ofstream(folder.file("file")) << std::string(200000, 'x');
    const int before = ::open(folder.file("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    EXPECT_TRUE(wipePath(folder.file("file")));
    EXPECT_FALSE(present(folder.file("file")));
    std::string now(200000, '\0');
    EXPECT_EQ(::pread(before, now.data(), now.size(), 0), 200000);
    EXPECT_LT(std::count(now.begin(), now.end(), 'x'), 200000 / 64);
    ::close(before);

    EXPECT_TRUE(wipePath(folder.file("missing"))) << "nothing to do";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"target"}) << "no renamed leftovers";
}

TEST(FakeEngineWipe, PathsItMustNotActOnAreRefused)
{
    qeltest::TempFolder folder;
    std::ofstream(folder.file("keep")) << "keep";
    const std::string relative = fs::relative(folder.file("keep"), fs::current_path()).string();
    for (const std::string& path :
         {std::string("keep"), relative, std::string(), std::string("/"), folder.path() + "/.",
          folder.path() + "/..", folder.file("keep") + std::string(1, '\0')}) {
        EXPECT_FALSE(wipePath(path)) << path;
    }
    EXPECT_EQ(read(folder.file("keep")), "keep");
}

} // namespace
