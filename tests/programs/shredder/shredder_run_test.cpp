// QELshredder run for real, as root, each run in a PID namespace of its own
// (so the process search sees only the run's processes): the fake engine
// (wipe on) is installed under the engine's path below --root with its
// settings beside it; the shredder starts it, the launcher ends it by the pid
// it wrote, and the namespace's end reaps everything. Real files are wiped;
// a run as nobody shows the panel coming back for a file nobody may not
// write; each way of shredding nothing ends with its status and reason; the
// terminal is driven through tmux.
#include "platform/engine/engine_test_support.h"
#include "platform/support/run_command.h"
#include "platform/support/tmux_session.h"
#include "platform/support/test_tools.h"
#include "programs/engine/file_wipe.h"
#include "programs/engine/text_file.h"
#include "programs/shredder/shredder_texts.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::EngineService;
using platform::EngineValue;
using qeltest::RecordedCall;
using qeltest::runCommand;
using qeltest::shellQuoted;

void write(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string read(const std::string& path)
{
    return qeltest::readTextFile(path).value_or("<missing>");
}

RecordedCall control(const std::string& selector, std::vector<EngineValue> arguments = {})
{
    return {EngineService::control, selector, std::move(arguments)};
}

const RecordedCall kFirstRun = control("completedFirstRun");
const RecordedCall kShredding = control("isFeatureAvailable:", {EngineValue{std::int32_t{3}}});

RecordedCall wiped(const std::vector<std::string>& paths)
{
    return control("wipeFiles:", {EngineValue{paths}});
}

struct RunOptions {
    std::vector<std::string> paths = {};
    std::vector<std::string> answers = {}; // scripted answers; none: the terminal
    std::string input = {};                 // standard input
    bool asNobody = false;
};

// One installation below a root folder, and the runs of the shredder on it.
class ShredderRun {
public:
    explicit ShredderRun(const std::string& script)
    {
        root = io.file("root");
        runtime = io.file("run");
        state = io.file("state");
        enginetest::makeFolder(runtime, 0700);
        enginetest::makeFolder(state, 0755);
        shredder = io.file("QELshredder");
        qeltest::copyFile(QEL_TEST_SHREDDER, shredder, 0755);
        const std::string engine = root + shredder::kEngineExecutable;
        fs::create_directories(fs::path(engine).parent_path());
        qeltest::copyFile(QEL_TEST_FAKE_ENGINE, engine, 0755);
        write(state + "/script", script);
        write(fs::path(engine).parent_path() / "fake-engine.settings",
              "script " + state + "/script\nrecord " + record() + "\npid-file " + state + "/engine.pid\nwipe yes\n");
        write(transcriptFile(), "", fs::perms(0666));
    }

    // Everything a run as nobody must write or own.
    void handOverToNobody(const passwd& nobody)
    {
        for (const std::string& path : {runtime, state})
            EXPECT_EQ(::chown(path.c_str(), nobody.pw_uid, nobody.pw_gid), 0) << path;
        for (const std::string& folder : {root + "/Library", root + "/Library/Application Support"})
            fs::permissions(folder, fs::perms(0755));
    }

    std::string launcher(const RunOptions& options)
    {
        std::string answers;
        for (const auto& line : options.answers)
            answers += line + "\n";
        write(io.file("answers"), answers);
        write(io.file("input"), options.input);
        std::string sh = "#!/bin/sh\ncd /\nexport XDG_RUNTIME_DIR=" + shellQuoted(runtime) + "\n";
        if (!options.answers.empty())
            sh += "export QEL_UI_SCRIPT=" + shellQuoted(io.file("answers")) +
                  " QEL_UI_TRANSCRIPT=" + shellQuoted(transcriptFile()) + "\n";
        if (options.asNobody)
            sh += "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
        sh += shellQuoted(shredder) + " --root " + shellQuoted(root) + " -- \"$@\"";
        if (!options.input.empty())
            sh += " < " + shellQuoted(io.file("input"));
        sh += "\necho $? > " + shellQuoted(io.file("status")) + "\n";
        // The engine outlives the shredder: end it by the pid it wrote and
        // wait (bounded) until it is gone or a zombie of this shell.
        sh += "pid=$(cat " + shellQuoted(state + "/engine.pid") + " 2>/dev/null)\n"
              "if [ -n \"$pid\" ]; then\n"
              "  kill \"$pid\"; i=0\n"
              "  while [ $i -lt 500 ] && [ -e /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null; do\n"
              "    sleep 0.01; i=$((i+1)); done\n"
              "  echo ENGINE_ENDED\n"
              "fi\n"
              "echo STATUS=$(cat " + shellQuoted(io.file("status")) + ")\n";
        write(io.file("launcher"), sh, fs::perms(0755));
        return io.file("launcher");
    }

    std::vector<std::string> inNamespace(const RunOptions& options)
    {
        std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "--",
                                         "/bin/sh", launcher(options)};
        argv.insert(argv.end(), options.paths.begin(), options.paths.end());
        return argv;
    }

    int run(const RunOptions& options)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = runCommand(inNamespace(options), "", 60);
        elapsed = std::chrono::steady_clock::now() - start;
        output = result.output;
        const std::string status = read(io.file("status"));
        return status.empty() || status == "<missing>" ? -1 : std::stoi(status);
    }

    std::vector<RecordedCall> recorded() const
    {
        auto calls = qeltest::readCallRecord(record());
        return calls ? *calls : std::vector<RecordedCall>{};
    }
    std::string record() const { return state + "/record"; }
    std::string transcriptFile() const { return io.file("transcript"); }
    std::string transcript() const { return read(transcriptFile()); }

    qeltest::TempFolder io;
    std::string root, runtime, state, shredder, output;
    std::chrono::steady_clock::duration elapsed{};
};

#define NEED_REAL_RUNS()                                                                        \
    QEL_NEED_ROOT();                                                                            \
    QEL_NEED_TOOL("unshare");                                                                   \
    QEL_NEED_TOOL("setpriv")

const std::string kAllowed = "first-run yes\nfeature 3 yes\n";

TEST(ShredderRun, StartsTheEngineAndSendsTheCommandLinePaths)
{
    NEED_REAL_RUNS();
    ShredderRun r(kAllowed);
    // Paths that are not there: the engine records them and wipes nothing.
    const std::vector<std::string> paths = {r.io.file("not here/with blank"), r.io.file("two  blanks "),
                                            r.io.file("new\nline")};
    EXPECT_EQ(r.run({.paths = paths}), 0) << r.output;
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding, wiped(paths)}));
    EXPECT_NE(r.output.find("ENGINE_ENDED"), std::string::npos) << "the shredder started the engine: " << r.output;
    EXPECT_EQ(r.transcript(), "");
}

// A tree with every kind of item; links and a hard link lead outside it.
struct Tree {
    explicit Tree(const std::string& work) : base(work), tree(work + "/tree"), outside(work + "/outside")
    {
        write(outside + "/target.txt", "outside file");
        write(outside + "/folder/inner.txt", "outside folder");
        write(outside + "/shared.txt", "shared data");
        for (int i = 0; secret.size() < 100000; ++i)
            secret += "secret line " + std::to_string(i) + " of the original content\n";
        write(tree + "/plain.txt", secret);
        write(tree + "/sub/deeper/nested file.txt", "nested");
        write(tree + "/sub/with blank.txt", "blank");
        write(tree + "/sub/new\nline.txt", "newline");
        fs::create_symlink(outside + "/target.txt", tree + "/link to file");
        fs::create_directory_symlink(outside + "/folder", tree + "/sub/link to folder");
        fs::create_hard_link(outside + "/shared.txt", tree + "/sub/hard link");
        if (::mkfifo((tree + "/sub/fifo").c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
    }

    void expectOutsideUntouched() const
    {
        EXPECT_EQ(read(outside + "/target.txt"), "outside file");
        EXPECT_EQ(read(outside + "/folder/inner.txt"), "outside folder");
        EXPECT_EQ(read(outside + "/shared.txt"), "shared data");
    }

    std::set<std::string> namesInBase() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(base))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string base, tree, outside, secret;
};

TEST(ShredderRun, RealFilesAreWipedAndNothingOutside)
{
    NEED_REAL_RUNS();
    ShredderRun r(kAllowed);
    const std::string work = r.io.file("work");
    fs::create_directories(work);
    const Tree t(work);
    // Opened before the wipe: the data it reads afterwards is what the disk
    // holds now.
    const platform::UniqueFd before(::open((t.tree + "/plain.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(before);

    EXPECT_EQ(r.run({.paths = {t.tree}}), 0) << r.output;
    EXPECT_LT(r.elapsed, std::chrono::seconds(30)) << "the FIFO was never opened";
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding, wiped({t.tree})}));

    EXPECT_EQ(t.namesInBase(), std::set<std::string>{"outside"}) << "no name of the tree, renamed or not";
    t.expectOutsideUntouched();
    std::string now(t.secret.size() + 1, '\0');
    const ssize_t size = ::pread(before.get(), now.data(), now.size(), 0);
    ASSERT_EQ(size, static_cast<ssize_t>(t.secret.size()));
    size_t same = 0;
    for (size_t i = 0; i < t.secret.size(); ++i)
        same += now[i] == t.secret[i];
    EXPECT_LT(same, t.secret.size() / 64) << "random bytes match about one in 256";
}

TEST(ShredderRun, ShreddingDisabledTouchesNothing)
{
    NEED_REAL_RUNS();
    ShredderRun r("first-run yes\nfeature 3 no\n");
    const std::string work = r.io.file("work");
    fs::create_directories(work);
    const Tree t(work);
    EXPECT_EQ(r.run({.paths = {t.tree, t.tree + "/plain.txt"},
                     .answers = {std::string("alert\t") + shredder::kDisabledTitle + "\tQuit"}}),
              shredder::kNotShreddedStatus)
        << r.output;
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding})) << "no wipeFiles:";
    EXPECT_EQ(read(t.tree + "/plain.txt"), t.secret);
    EXPECT_EQ(read(t.tree + "/sub/deeper/nested file.txt"), "nested");
    EXPECT_TRUE(fs::is_symlink(t.tree + "/link to file"));
    t.expectOutsideUntouched();
    EXPECT_NE(r.transcript().find(std::string("alert\nmessage: ") + shredder::kDisabledTitle + "\ninfo: " +
                                  shredder::kDisabledMessage + "\nbuttons: Quit\n"),
              std::string::npos)
        << r.transcript();
}

// Every way a run can shred nothing, beside the run that shreds: the status
// and the line on standard error. Every question must be in the answers
// (a comment line: none), so a missing engine program is shown to be
// reported at once without the setup alert.
TEST(ShredderRun, EachFailureEndsWithItsStatusAndReason)
{
    NEED_REAL_RUNS();
    const std::vector<std::string> noQuestion = {"# no question"};
    const std::vector<std::string> setupAlert = {std::string("alert\t") + shredder::kSetupTitle + "\tQuit"};
    const std::vector<std::string> disabledAlert = {std::string("alert\t") + shredder::kDisabledTitle + "\tQuit"};
    const std::vector<std::string> item = {"/nowhere/a"};
    const struct {
        const char* what;
        std::string script;
        bool engineInstalled;
        RunOptions options;
        int status;
        std::string reason; // after "QELshredder: "; empty: no line
    } rows[] = {
        {"success", kAllowed, true, {.paths = item, .answers = noQuestion}, 0, ""},
        {"shredding unavailable", "first-run yes\nfeature 3 no\n", true, {.paths = item, .answers = disabledAlert},
         3, "nothing was shredded: shredding has been disabled by the administrator\n"},
        {"setup unfinished", "first-run no\nfeature 3 yes\n", true, {.paths = item, .answers = setupAlert}, 3,
         "nothing was shredded: QEL's setup is unfinished\n"},
        {"engine program missing", kAllowed, false, {.paths = item, .answers = noQuestion}, 3,
         "nothing was shredded: the engine's program is missing: ROOT" + std::string(shredder::kEngineExecutable) +
             "\n"},
        {"engine not answering", kAllowed + "drop completedFirstRun\n", true, {.paths = item, .answers = setupAlert},
         3, "nothing was shredded: the engine did not answer: "},
        {"engine not taking the items", kAllowed + "drop wipeFiles:\n", true, {.paths = item, .answers = noQuestion},
         3, "not shredded: the engine did not answer: "},
        {"cancelled", kAllowed, true, {.answers = {"open\tShred\t"}, .input = "shred\nquit\n"}, 3,
         "nothing was shredded: cancelled\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ShredderRun r(row.script);
        if (!row.engineInstalled)
            fs::remove(r.root + shredder::kEngineExecutable);
        EXPECT_EQ(r.run(row.options), row.status) << r.output;
        EXPECT_LT(r.elapsed, std::chrono::seconds(5)) << "no wait for an engine that cannot start";
        std::string reason = row.reason;
        if (const size_t at = reason.find("ROOT"); at != std::string::npos)
            reason.replace(at, 4, r.root);
        if (reason.empty())
            EXPECT_EQ(r.output.find("QELshredder:"), std::string::npos) << r.output;
        else
            EXPECT_NE(r.output.find("QELshredder: " + reason), std::string::npos) << r.output;
    }
}

TEST(ShredderRun, StayOpenShredThenQuit)
{
    NEED_REAL_RUNS();
    ShredderRun r(kAllowed);
    const std::string file = r.io.file("chosen file.txt");
    write(file, "to be shredded");
    EXPECT_EQ(r.run({.answers = {"open\tShred\t" + file}, .input = "shred\nquit\n"}), 0) << r.output;
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding, wiped({file})}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(r.output.find("STATUS=0"), std::string::npos) << r.output;
}

// Root may write read-only files, so the panel's writability check is shown
// as nobody: a file of root's brings the panel back on its folder.
TEST(ShredderRun, NotWritableForNobodyBringsThePanelBack)
{
    NEED_REAL_RUNS();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ShredderRun r(kAllowed);
    r.handOverToNobody(*nobody);
    const std::string locked = r.io.file("locked.txt");
    write(locked, "root's");
    const std::string theirs = r.state + "/theirs.txt";
    write(theirs, "nobody's");
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    EXPECT_EQ(r.run({.answers = {"open\tShred\t" + locked, "open\tShred\t" + theirs},
                     .input = "shred\nquit\n",
                     .asNobody = true}),
              0)
        << r.output;
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding, wiped({theirs})}));
    EXPECT_EQ(read(locked), "root's");
    EXPECT_FALSE(fs::exists(theirs));
    const std::string transcript = r.transcript();
    EXPECT_NE(transcript.find("open\ntitle: Shred\nprompt: Shred\nmessage: Shred Files\nstart:  \nanswer: " + locked),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("start: " + r.io.path() + " locked.txt\nanswer: " + theirs), std::string::npos)
        << transcript;
}

TEST(ShredderTerminal, ShredTypedWithAPathThenQuit)
{
    QEL_NEED_TOOL("tmux");
    NEED_REAL_RUNS();
    ShredderRun r(kAllowed);
    const std::string file = r.io.file("typed file.txt");
    write(file, "to be shredded");
    std::string command;
    for (const auto& arg : r.inNamespace({}))
        command += shellQuoted(arg) + " ";
    qeltest::TmuxSession tmux("qel-shredder", command + "; sleep 60");
    ASSERT_TRUE(tmux.waitFor("Menu [shred, about, quit]:")) << tmux.screen();
    tmux.type("shred");
    ASSERT_TRUE(tmux.waitFor("== Shred ==")) << tmux.screen();
    EXPECT_TRUE(tmux.waitFor("Shred Files")) << tmux.screen();
    tmux.type(file);
    ASSERT_TRUE(tmux.waitFor("Menu [shred, about, quit]:", 2)) << tmux.screen();
    tmux.type("quit");
    ASSERT_TRUE(tmux.waitFor("STATUS=0")) << tmux.screen();
    EXPECT_EQ(r.recorded(), (std::vector<RecordedCall>{kFirstRun, kShredding, wiped({file})}));
    EXPECT_FALSE(fs::exists(file));
}

// A file system mounted inside a chosen folder stays, with the folders
// above it; the rest of the folder is wiped.
TEST(FakeEngineWipe, MountPointInsideStays)
{
    QEL_NEED_ROOT();
    qeltest::TempFolder folder;
    const std::string tree = folder.file("tree");
    write(tree + "/gone.txt", "gone");
    write(tree + "/kept/beside.txt", "beside the mount");
    const std::string mountPoint = tree + "/kept/mnt";
    fs::create_directories(mountPoint);
    ASSERT_EQ(::mount("qel-wipe-test", mountPoint.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    write(mountPoint + "/inside.txt", "other file system");

    EXPECT_FALSE(qeltest::wipePath(tree)) << "something stays";
    EXPECT_EQ(read(mountPoint + "/inside.txt"), "other file system");
    EXPECT_FALSE(fs::exists(tree + "/gone.txt"));
    EXPECT_FALSE(fs::exists(tree + "/kept/beside.txt"));
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        left.insert(fs::relative(entry.path(), folder.path()).string());
    EXPECT_EQ(left, (std::set<std::string>{"tree", "tree/kept", "tree/kept/mnt", "tree/kept/mnt/inside.txt"}));
}

} // namespace
