// installcheck: the installer's pre-flight checker. Exit status 0 lets the
// installation go on, 1 stops it, 2 is a usage or answer-script error.
//   installcheck [--root DIR] [FILE...]
#include "platform/app/app_runner.h"
#include "platform/auth/authorizer.h"
#include "platform/disks/block_devices.h"
#include "platform/disks/mount_table.h"
#include "platform/disks/registry.h"
#include "platform/localizer/localizer.h"
#include "platform/log/log.h"
#include "platform/processes/clock.h"
#include "platform/processes/process_table.h"
#include "platform/processes/signaller.h"
#include "platform/ui/user_interface.h"
#include "platform/workspace/workspace.h"
#include "programs/installcheck/varo_installer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUsage = 2;

struct Options {
    std::string root = "/";
    std::vector<std::string> files;
};

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            const auto root = platform::rootFolder(argv[++i]);
            if (!root) {
                std::fprintf(stderr, "installcheck: --root %s: not a folder\n", argv[i]);
                return false;
            }
            options.root = *root;
        } else if (argv[i][0] == '-') {
            return false;
        } else {
            options.files.push_back(argv[i]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: installcheck [--root DIR] [FILE...]\n");
        return kUsage;
    }
    platform::AppRunner app("installcheck", options.files);
    try {
        platform::StderrLog log("installcheck");
        platform::LinuxProcessTable processes;
        platform::PidfdSignaller signaller;
        platform::SystemClock clock;
        platform::LoopDiskRegistry registry;
        platform::MountTable mounts;
        platform::LinuxBlockDevices devices;
        platform::LinuxWorkspace workspace(options.root, processes);
        const platform::Localizer localizer = platform::Localizer::besideProgram();
        platform::SystemAuthorizer authorizer;
        const std::unique_ptr<platform::UserInterface> ui = platform::makeUserInterface();
        CVaroInstaller installer({processes, signaller, clock, log},
                                 {app, *ui, localizer, workspace, authorizer, registry, mounts, devices,
                                  systemFileStatus, options.root});
        return app.run(installer);
    } catch (const platform::RunAbort& abort) {
        std::fprintf(stderr, "installcheck: %s\n", abort.what());
        return abort.status;
    }
}
