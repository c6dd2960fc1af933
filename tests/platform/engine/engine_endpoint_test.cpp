// The endpoint belongs to the user: the socket folder is checked on every
// lookup and registration, names stay inside it, registration replaces only
// a stale socket of the user, and a client of another user is dropped.
#include "platform/engine/engine_test_support.h"
#include "platform/engine/frame_channel.h"
#include "platform/engine/runtime_folder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace {

using namespace platform;
using enginetest::EngineTest;
using enginetest::ScopedEnvironment;
using enginetest::controlName;
using enginetest::diskName;

bool canLookUp(const std::string& name)
{
    return EngineDirectory::lookup(name).has_value();
}

bool canRegister(const std::string& name)
{
    return EngineDirectory::registerServer(name).has_value();
}

// A socket left behind by a server that ended without removing it.
void leaveStaleSocket(const std::string& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class EngineEndpoint : public EngineTest {};

TEST_F(EngineEndpoint, FoldersThatAreNotTheUsersOwnAreRefused)
{
    startEngine("first-run yes\n");
    ASSERT_TRUE(canLookUp(controlName()));

    const std::string open = folder_.file("open");
    enginetest::makeFolder(open, 0755);
    const std::string groupSearch = folder_.file("group-search");
    enginetest::makeFolder(groupSearch, 0710);
    const std::string link = folder_.file("link");
    std::filesystem::create_directory_symlink(runtime_, link);
    const std::string file = folder_.file("file");
    enginetest::writeFile(file, "");

    for (const std::string& folder : {open, groupSearch, link, file, folder_.file("missing")}) {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder);
        EXPECT_FALSE(engineRuntimeFolder()) << folder;
        // Through the link the engine's socket is reachable, yet refused.
        EXPECT_FALSE(canLookUp(controlName())) << folder;
        EXPECT_FALSE(canRegister(diskName() + ".other")) << folder;
    }
    EXPECT_EQ(modeOf(open), 0755u) << "a refused folder is left as it is";
}

TEST_F(EngineEndpoint, FolderOfAnotherUserIsRefused)
{
    QEL_NEED_ROOT();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const std::string theirs = folder_.file("theirs");
    enginetest::makeFolder(theirs, 0700);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", theirs);
    EXPECT_FALSE(canRegister(controlName()));
    EXPECT_FALSE(canLookUp(controlName()));
    EXPECT_TRUE(std::filesystem::is_empty(theirs));
}

TEST_F(EngineEndpoint, WithoutRuntimeFolderAPrivateFolderInTempIsUsed)
{
    const std::string temp = folder_.file("tmp");
    enginetest::makeFolder(temp, 0777);
    ScopedEnvironment tmpdir("TMPDIR", temp);
    const std::string own = temp + "/qel-" + std::to_string(::getuid());

    const std::optional<std::string> unusable[] = {std::nullopt, "relative/run"};
    for (const std::optional<std::string>& runtime : unusable) {
        ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime);
        auto server = EngineDirectory::registerServer(controlName());
        ASSERT_TRUE(server);
        EXPECT_EQ(server->path(), own + "/" + controlName());
        EXPECT_EQ(modeOf(own), 0700u);
        EXPECT_TRUE(canLookUp(controlName()));
    }

    // A folder of that name that others may enter is not used, nor repaired.
    std::filesystem::remove_all(own);
    enginetest::makeFolder(own, 0755);
    ScopedEnvironment unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_FALSE(canRegister(controlName()));
    EXPECT_EQ(modeOf(own), 0755u);
}

TEST_F(EngineEndpoint, RegistrationReplacesOnlyAStaleSocketOfTheUser)
{
    const std::string path = runtime_ + "/" + controlName();
    leaveStaleSocket(path);
    EXPECT_FALSE(canLookUp(controlName()));
    auto server = EngineDirectory::registerServer(controlName());
    ASSERT_TRUE(server) << "a stale socket is replaced";
    EXPECT_TRUE(canLookUp(controlName()));
    EXPECT_FALSE(canRegister(controlName())) << "a live server keeps its name";
    EXPECT_TRUE(canLookUp(controlName()));

    const std::string diskPath = runtime_ + "/" + diskName();
    enginetest::writeFile(diskPath, "not a socket");
    EXPECT_FALSE(canRegister(diskName()));
    EXPECT_TRUE(std::filesystem::is_regular_file(diskPath)) << "what is not a stale socket stays";

    server.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "an ending server removes its socket";
}

TEST_F(EngineEndpoint, NamesStayInsideTheFolder)
{
    for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                    std::string("../escape"), std::string("a/b"), std::string("nul\0x", 5)}) {
        EXPECT_FALSE(engineSocketPath(name)) << name;
        EXPECT_FALSE(canRegister(name)) << name;
        EXPECT_FALSE(canLookUp(name)) << name;
    }
    // A path longer than a socket address holds.
    const std::string deep = folder_.file(std::string(100, 'd'));
    enginetest::makeFolder(deep, 0700);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", deep);
    EXPECT_FALSE(engineSocketPath(controlName()));
    EXPECT_FALSE(canRegister(controlName()));
}

// A process of another user connects to the engine (through a link to its
// socket that the test makes reachable) and sends a call: it is dropped
// before anything is read.
TEST_F(EngineEndpoint, ClientOfAnotherUserIsDroppedBeforeAnyCallIsRecorded)
{
    QEL_NEED_ROOT();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    startEngine("first-run yes\n");
    const std::string reachable = folder_.file("reachable");
    enginetest::makeFolder(reachable, 0755);
    const std::string socketPath = *engineSocketPath(controlName());
    const std::string linkPath = reachable + "/engine";
    ASSERT_EQ(::link(socketPath.c_str(), linkPath.c_str()), 0);
    ASSERT_EQ(::chmod(linkPath.c_str(), 0777), 0);

    // Everything the child needs is made before the fork.
    const std::vector<std::string> paths = {"/home/someone/file"};
    const auto body = encodeRequest({"wipeFiles:", {EngineValue{paths}}, false});
    std::vector<std::uint8_t> request = frameHeader(body->size());
    request.insert(request.end(), body->begin(), body->end());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    linkPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char reply;
        const ssize_t n = ::recv(fd, &reply, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
    }
    int status = -1;
    const bool ended = enginetest::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the engine never closed the other user's connection";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no uid change, 11: no connection, 12: an answer";
    EXPECT_TRUE(recorded().empty());
    EXPECT_TRUE(control().completedFirstRun());
    EXPECT_EQ(recorded().size(), 1u);
}

} // namespace
