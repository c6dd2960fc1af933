// The platform services the shredder works through: the Linux ones from
// main, or a test's stand-ins.
#pragma once

#include "platform/app/app_runner.h"
#include "platform/localizer/localizer.h"
#include "platform/processes/clock.h"
#include "platform/qelclient/qel_client.h"
#include "platform/ui/user_interface.h"
#include "platform/workspace/workspace.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// What the file manager reports as writable: access(W_OK).
bool systemIsWritable(const std::string& path);

struct ShredderServices {
    platform::AppRunner& app;
    platform::UserInterface& ui;
    const platform::Localizer& localizer;
    platform::Workspace& workspace;
    platform::Clock& clock;
    // The folder the system's absolute paths are read under ("/").
    std::string root = "/";
    // The client framework's process search.
    std::function<QELError(const char*, pid_t*, u32, u32*)> findProcessIDs = QELclFindProcessIDs;
    // Starts a program with /dev/null on its standard descriptors, unwaited.
    std::function<std::optional<pid_t>(const std::string&)> launchTask = [](const std::string& path) {
        return platform::Task::launch(path);
    };
    std::function<bool(const std::string&)> isWritable = systemIsWritable;
    // Why an item was not shredded: one line on standard error.
    std::function<void(const std::string&)> report = [](const std::string& line) {
        std::fprintf(stderr, "QELshredder: %s\n", line.c_str());
    };
};
