// Reading and running the shredder's menu commands.
#include "programs/shredder/menu_commands.h"

#include "programs/shredder/shredder_texts.h"

using namespace shredder;

void runMenuCommands(CShredderAppController& controller, platform::TerminalUserInterface& menu)
{
    while (const auto command = menu.chooseMenuCommand({kShredCommand, kAboutCommand, kQuitCommand})) {
        if (*command == kQuitCommand || !controller.validateMenuItem())
            break;
        if (*command == kShredCommand)
            controller.wipe();
        else
            controller.about();
    }
    controller.finish();
}
