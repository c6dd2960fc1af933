// Alerts and open panels: a person answers them on a terminal, or a script
// answers them in tests.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons; // the first is the default
    std::string iconName;
};

struct OpenPanelOptions {
    bool chooseFiles = true;
    bool chooseDirectories = false;
    bool multipleSelection = false;
    std::string title;
    std::string prompt = {};  // the choosing button's text
    std::string message = {}; // shown above the choices
    bool canCreateDirectories = false;
    // A chosen link is handed over as its target (as the platform's panel
    // does by default); off: as the link's own path.
    bool resolvesAliases = true;
};

// The path an open panel hands over for what was chosen: with
// resolvesAliases, the path with every link resolved (when it exists).
std::string openPanelChoice(const OpenPanelOptions& options, const std::string& chosen);

class UserInterface {
public:
    // The first button's answer of an alert; the others count up from it.
    static constexpr int kFirstButton = 1000;

    virtual ~UserInterface() = default;
    // A classic panel: 1 for the default button, 0 for the alternate.
    virtual int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                              const std::string& alternateButton) = 0;
    // kFirstButton + the index of the button chosen.
    virtual int runAlert(const Alert& alert) = 0;
    // The chosen path; none when cancelled.
    virtual std::optional<std::string> runOpenPanel(const OpenPanelOptions& options, const std::string& startFolder,
                                                    const std::string& startItem) = 0;
};

// Shows each question on `out` with numbered buttons and reads the answer
// from `in`. At the end of input a question takes its last button (the
// cancelling one) and an open panel none.
class TerminalUserInterface final : public UserInterface {
public:
    TerminalUserInterface(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                      const std::string& alternateButton) override;
    int runAlert(const Alert& alert) override;
    std::optional<std::string> runOpenPanel(const OpenPanelOptions& options, const std::string& startFolder,
                                            const std::string& startItem) override;

    // An application's menu: one of `commands` typed on a line (asked again
    // for anything else); none at the end of input.
    std::optional<std::string> chooseMenuCommand(const std::vector<std::string>& commands);

private:
    size_t chooseButton(const std::vector<std::string>& buttons);

    std::istream& in_;
    std::ostream& out_;
};

// Answers from a script, one line per question, fields split by tabs:
//   panel <TAB> title <TAB> button text
//   alert <TAB> message <TAB> button text
//   open <TAB> panel title <TAB> path (empty: cancelled)
// (a path is handed over as openPanelChoice gives it)
// Blank lines and lines starting with '#' are skipped. A question of
// another kind or text, a button the question does not have, or a question
// after the last line ends the run (RunAbort, status 2). Every question,
// with its texts, buttons, icon and answer, is appended to the transcript.
class ScriptedUserInterface final : public UserInterface {
public:
    struct Line {
        std::string kind;
        std::string text;
        std::string answer;
    };

    ScriptedUserInterface(std::vector<Line> script, std::shared_ptr<std::ostream> transcript);
    // Lines read from a file; RunAbort (status 2) when it cannot be read or
    // a line is malformed.
    static std::vector<Line> readScript(const std::string& path);

    int runAlertPanel(const std::string& title, const std::string& message, const std::string& defaultButton,
                      const std::string& alternateButton) override;
    int runAlert(const Alert& alert) override;
    std::optional<std::string> runOpenPanel(const OpenPanelOptions& options, const std::string& startFolder,
                                            const std::string& startItem) override;

private:
    const Line& next(const std::string& kind, const std::string& text);
    size_t buttonIndex(const Line& line, const std::vector<std::string>& buttons) const;

    std::vector<Line> script_;
    size_t position_ = 0;
    std::shared_ptr<std::ostream> transcript_;
};

// The scripted interface when QEL_UI_SCRIPT names a file (its transcript
// goes to QEL_UI_TRANSCRIPT when set), else the terminal one on stdin and
// stdout.
std::unique_ptr<UserInterface> makeUserInterface();

} // namespace platform
