// The platform services the checker works through, handed in by main (the
// Linux ones) or by a test (fakes).
#pragma once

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
#include "programs/installcheck/script_check.h"

#include <string>

// What the process search and termination need.
struct InstallerServices {
    platform::ProcessTable& processes;
    platform::Signaller& signaller;
    platform::Clock& clock;
    platform::Log& log;
};

// What the pre-flight flow needs besides.
struct PreflightServices {
    platform::AppRunner& app;
    platform::UserInterface& ui;
    const platform::Localizer& localizer;
    platform::Workspace& workspace;
    platform::Authorizer& authorizer;
    platform::RegistrySource& registry;
    const platform::MountTable& mounts;
    platform::BlockDevices& devices;
    FileStatusFunction fileStatus = systemFileStatus;
    // The folder the system's absolute paths are read under ("/").
    std::string root = "/";
};
