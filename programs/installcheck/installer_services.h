// The platform services the checker works through, handed in by main (the
// Linux ones) or by a test (fakes).
#pragma once

#include "platform/log/log.h"
#include "platform/processes/clock.h"
#include "platform/processes/process_table.h"
#include "platform/processes/signaller.h"

struct InstallerServices {
    platform::ProcessTable& processes;
    platform::Signaller& signaller;
    platform::Clock& clock;
    platform::Log& log;
};
