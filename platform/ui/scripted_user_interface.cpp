// Questions answered by a script, with a transcript of everything asked.
#include "platform/app/app_runner.h"
#include "platform/ui/user_interface.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace platform {
namespace {

constexpr int kScriptFailure = 2;

// One line of the transcript: line ends in a text shown as "\n".
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string joined(const std::vector<std::string>& buttons)
{
    std::string text;
    for (size_t i = 0; i < buttons.size(); ++i)
        text += (i ? " | " : "") + buttons[i];
    return text;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

} // namespace

ScriptedUserInterface::ScriptedUserInterface(std::vector<Line> script, std::shared_ptr<std::ostream> transcript)
    : script_(std::move(script)), transcript_(std::move(transcript))
{
}

std::vector<ScriptedUserInterface::Line> ScriptedUserInterface::readScript(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw RunAbort("cannot read the answer script " + path, kScriptFailure);
    std::vector<Line> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto fields = splitTabs(line);
        if (fields.size() != 3 || (fields[0] != "panel" && fields[0] != "alert" && fields[0] != "open"))
            throw RunAbort(path + ":" + std::to_string(number) + ": expected KIND<TAB>TEXT<TAB>ANSWER", kScriptFailure);
        lines.push_back({fields[0], fields[1], fields[2]});
    }
    return lines;
}

const ScriptedUserInterface::Line& ScriptedUserInterface::next(const std::string& kind, const std::string& text)
{
    if (position_ >= script_.size())
        throw RunAbort("ui script: no answer for the " + kind + " \"" + escaped(text) + "\"", kScriptFailure);
    const Line& line = script_[position_++];
    if (line.kind != kind || line.text != text)
        throw RunAbort("ui script: line " + std::to_string(position_) + " expects the " + line.kind + " \"" +
                           line.text + "\", but the " + kind + " \"" + escaped(text) + "\" was asked",
                       kScriptFailure);
    return line;
}

size_t ScriptedUserInterface::buttonIndex(const Line& line, const std::vector<std::string>& buttons) const
{
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == line.answer)
            return i;
    throw RunAbort("ui script: the " + line.kind + " \"" + line.text + "\" has no button \"" + line.answer +
                       "\" (it has " + joined(buttons) + ")",
                   kScriptFailure);
}

int ScriptedUserInterface::runAlertPanel(const std::string& title, const std::string& message,
                                         const std::string& defaultButton, const std::string& alternateButton)
{
    if (transcript_)
        *transcript_ << "panel\ntitle: " << escaped(title) << "\nmessage: " << escaped(message)
                     << "\nbuttons: " << joined({defaultButton, alternateButton}) << "\n";
    const Line& line = next("panel", title);
    const size_t index = buttonIndex(line, {defaultButton, alternateButton});
    if (transcript_)
        *transcript_ << "answer: " << line.answer << "\n\n" << std::flush;
    return index == 0 ? 1 : 0;
}

int ScriptedUserInterface::runAlert(const Alert& alert)
{
    if (transcript_)
        *transcript_ << "alert\nmessage: " << escaped(alert.message) << "\ninfo: " << escaped(alert.informativeText)
                     << "\nbuttons: " << joined(alert.buttons) << "\nicon: " << alert.iconName << "\n";
    const Line& line = next("alert", alert.message);
    const size_t index = buttonIndex(line, alert.buttons);
    if (transcript_)
        *transcript_ << "answer: " << line.answer << "\n\n" << std::flush;
    return kFirstButton + static_cast<int>(index);
}

std::optional<std::string> ScriptedUserInterface::runOpenPanel(const OpenPanelOptions& options,
                                                              const std::string& startFolder,
                                                              const std::string& startItem)
{
    if (transcript_) {
        *transcript_ << "open\ntitle: " << escaped(options.title) << "\n";
        if (!options.prompt.empty())
            *transcript_ << "prompt: " << escaped(options.prompt) << "\n";
        if (!options.message.empty())
            *transcript_ << "message: " << escaped(options.message) << "\n";
        *transcript_ << "start: " << startFolder << " " << startItem << "\n";
    }
    const Line& line = next("open", options.title);
    if (transcript_)
        *transcript_ << "answer: " << line.answer << "\n\n" << std::flush;
    if (line.answer.empty())
        return std::nullopt;
    return openPanelChoice(options, line.answer);
}

std::unique_ptr<UserInterface> makeUserInterface()
{
    const char* script = std::getenv("QEL_UI_SCRIPT");
    if (!script || !*script)
        return std::make_unique<TerminalUserInterface>(std::cin, std::cout);
    std::shared_ptr<std::ostream> transcript;
    if (const char* file = std::getenv("QEL_UI_TRANSCRIPT"); file && *file) {
        transcript = std::make_shared<std::ofstream>(file, std::ios::app);
        if (!*transcript)
            throw RunAbort(std::string("cannot write the transcript ") + file, kScriptFailure);
    }
    return std::make_unique<ScriptedUserInterface>(ScriptedUserInterface::readScript(script), transcript);
}

} // namespace platform
