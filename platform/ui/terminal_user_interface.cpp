// Questions asked on a terminal.
#include "platform/ui/user_interface.h"

namespace platform {

size_t TerminalUserInterface::chooseButton(const std::vector<std::string>& buttons)
{
    for (size_t i = 0; i < buttons.size(); ++i)
        out_ << "  " << (i + 1) << ") " << buttons[i] << "\n";
    for (;;) {
        out_ << "Choose a button [1-" << buttons.size() << "]: " << std::flush;
        std::string line;
        if (!std::getline(in_, line))
            return buttons.size() - 1;
        const size_t start = line.find_first_not_of(" \t\r");
        const size_t end = line.find_last_not_of(" \t\r");
        if (start != std::string::npos) {
            const std::string text = line.substr(start, end - start + 1);
            if (text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
                const size_t number = std::stoul(text);
                if (number >= 1 && number <= buttons.size())
                    return number - 1;
            }
        }
        out_ << "Please type a number from 1 to " << buttons.size() << ".\n";
    }
}

int TerminalUserInterface::runAlertPanel(const std::string& title, const std::string& message,
                                         const std::string& defaultButton, const std::string& alternateButton)
{
    out_ << "\n== " << title << " ==\n" << message << "\n";
    return chooseButton({defaultButton, alternateButton}) == 0 ? 1 : 0;
}

int TerminalUserInterface::runAlert(const Alert& alert)
{
    out_ << "\n== " << alert.message << " ==\n";
    if (!alert.informativeText.empty())
        out_ << alert.informativeText << "\n";
    return kFirstButton + static_cast<int>(chooseButton(alert.buttons));
}

std::optional<std::string> TerminalUserInterface::runOpenPanel(const OpenPanelOptions& options,
                                                              const std::string& startFolder,
                                                              const std::string& startItem)
{
    out_ << "\n== " << (options.title.empty() ? "Open" : options.title) << " ==\n";
    if (!options.message.empty())
        out_ << options.message << "\n";
    out_ << "Type a path (empty to cancel) [" << startFolder << (startItem.empty() ? "" : "/" + startItem)
         << "]: " << std::flush;
    std::string line;
    if (!std::getline(in_, line) || line.empty())
        return std::nullopt;
    return openPanelChoice(options, line);
}

std::optional<std::string> TerminalUserInterface::chooseMenuCommand(const std::vector<std::string>& commands)
{
    std::string names;
    for (const std::string& command : commands)
        names += (names.empty() ? "" : ", ") + command;
    for (;;) {
        out_ << "Menu [" << names << "]: " << std::flush;
        std::string line;
        if (!std::getline(in_, line))
            return std::nullopt;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        const std::string word = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
        for (const std::string& command : commands)
            if (word == command)
                return command;
        out_ << "Unknown command: " << word << "\n";
    }
}

} // namespace platform
