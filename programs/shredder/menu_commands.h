// The shredder's menu in stay-open mode: commands read one a line.
#pragma once

#include "platform/ui/user_interface.h"
#include "programs/shredder/shredder_app_controller.h"

// Runs "shred" and "about" until "quit" or the end of input, which end the
// application (CShredderAppController::finish).
[[noreturn]] void runMenuCommands(CShredderAppController& controller, platform::TerminalUserInterface& menu);
