// The policy file's lines: "# comment", "[section]" and "key = value", read
// in order; each section's keys go to its reader, and a key given twice
// (other than the list keys) is an error. Which keys a section takes is one
// table (config_keys.h).
#include "qelhost/config_parser.h"

#include <filesystem>
#include <map>
#include <set>

#include "qelhost/config_keys.h"
#include "qelhost/file_access.h"
#include "qelhost/global_settings.h"
#include "qelhost/im_settings.h"
#include "qelhost/imap_proxy_choice.h"
#include "qelhost/listener_settings.h"
#include "qelhost/policy_settings.h"
#include "qelhost/stored_settings.h"

namespace qelhost {
namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;

enum class Section {
    Global, Listener, Keys, Outgoing, Incoming, Stored, Im, ImUser, ImIcon, ImPeer, Unknown
};

std::string_view sTrim(std::string_view text)
{
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool sValidName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

class ConfigParser {
public:
    ConfigParser(HostConfig& config, ConfigDiagnostics& diag) : config_(config), diag_(diag) {}

    void line(int number, std::string_view text)
    {
        text = sTrim(text);
        if (text.empty() || text[0] == '#')
            return;
        if (text[0] == '[')
            return header(number, text);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            return diag_.error(number, "expected 'key = value', '[section]' or '# comment'");
        Setting setting{std::string(sTrim(text.substr(0, equals))),
                        std::string(sTrim(text.substr(equals + 1))), number};
        if (setting.key.empty())
            return diag_.error(number, "a key is missing before '='");
        if (setting.value.empty())
            return diag_.error(number, setting.key + ": a value is missing after '='");
        if (section_ != Section::Unknown)
            value(setting);
    }

    void finish()
    {
        closeSection();
        if (config_.listeners.empty() && diag_.count() == 0)
            diag_.error(0, "no [listener NAME] section");
        CheckClassicIMAPTuning(config_, diag_);
    }

private:
    void header(int number, std::string_view text)
    {
        closeSection();
        section_ = Section::Unknown;
        keyLines_.clear();
        if (text.back() != ']')
            return diag_.error(number, "a section header ends with ']'");
        const std::string_view inner = sTrim(text.substr(1, text.size() - 2));
        if (inner.starts_with("listener ") || inner.starts_with("listener\t"))
            return openListener(number, sTrim(inner.substr(9)));
        if (inner.starts_with("im-user ") || inner.starts_with("im-user\t")) {
            if (OpenImUser(number, sTrim(inner.substr(8)), config_.im, diag_))
                section_ = Section::ImUser;
            return;
        }
        if (inner.starts_with("im-icon ") || inner.starts_with("im-icon\t")) {
            if (OpenImIcon(number, sTrim(inner.substr(8)), config_.im, diag_))
                section_ = Section::ImIcon;
            return;
        }
        if (inner.starts_with("im-peer ") || inner.starts_with("im-peer\t")) {
            if (OpenImPeer(number, sTrim(inner.substr(8)), config_.im, diag_))
                section_ = Section::ImPeer;
            return;
        }
        static const std::map<std::string_view, Section> kSections = {
            {"keys", Section::Keys},
            {"outgoing", Section::Outgoing},
            {"incoming", Section::Incoming},
            {"stored", Section::Stored},
            {"im", Section::Im}};
        const auto found = kSections.find(inner);
        if (found == kSections.end())
            return diag_.error(number, "unknown section [" + std::string(inner) + "]");
        if (!sectionsSeen_.insert(std::string(inner)).second)
            return diag_.error(number, "duplicate section [" + std::string(inner) + "]");
        section_ = found->second;
        if (section_ == Section::Stored)
            config_.stored.emplace().line = number;
    }

    void openListener(int number, std::string_view name)
    {
        if (!sValidName(name))
            return diag_.error(number, "a listener's name is letters, digits, '-', '_' or '.'");
        for (const ListenerConfig& other : config_.listeners)
            if (other.name == name)
                return diag_.error(number, "duplicate listener " + std::string(name) +
                                               " (first at line " + std::to_string(other.line) + ")");
        draft_ = ListenerDraft{};
        draft_.config.name = name;
        draft_.config.line = number;
        section_ = Section::Listener;
    }

    void value(const Setting& setting)
    {
        if (!IsListKey(setting.key)) {
            const auto [at, fresh] = keyLines_.emplace(setting.key, setting.line);
            if (!fresh)
                return diag_.error(setting.line, setting.key + ": given twice (first at line " +
                                                     std::to_string(at->second) + ")");
        }
        // The table decides which keys exist; a reader that does not know a
        // key of its table is refused alike rather than ignored.
        if (!SectionTakesKey(sectionName(), setting.key) || !dispatch(setting))
            diag_.error(setting.line, "unknown key '" + setting.key + "' " + where());
    }

    std::string_view sectionName() const
    {
        switch (section_) {
        case Section::Global: return "global";
        case Section::Listener: return "listener";
        case Section::Keys: return "keys";
        case Section::Outgoing: return "outgoing";
        case Section::Incoming: return "incoming";
        case Section::Stored: return "stored";
        case Section::Im: return "im";
        case Section::ImUser: return "im-user";
        case Section::ImIcon: return "im-icon";
        case Section::ImPeer: return "im-peer";
        case Section::Unknown: break;
        }
        return {};
    }

    bool dispatch(const Setting& setting)
    {
        switch (section_) {
        case Section::Global:
            return ApplyGlobalSetting(setting, config_.folder, config_.global, diag_);
        case Section::Listener:
            return ApplyListenerSetting(setting, config_.folder, draft_, diag_);
        case Section::Keys:
            return ApplyKeySetting(setting, config_.folder, config_.keys);
        case Section::Outgoing:
            return ApplyOutgoingSetting(setting, config_.outgoing, diag_);
        case Section::Incoming:
            return ApplyIncomingSetting(setting, config_.incoming, diag_);
        case Section::Stored:
            return ApplyStoredSetting(setting, *config_.stored, diag_);
        case Section::Im:
            return ApplyImSetting(setting, config_.folder, config_.im, diag_);
        case Section::ImUser:
            return ApplyImUserSetting(setting, config_.im, diag_);
        case Section::ImIcon:
            return ApplyImIconSetting(setting, config_.folder, config_.im);
        case Section::ImPeer:
            return ApplyImPeerSetting(setting, config_.im, diag_);
        case Section::Unknown:
            break;
        }
        return true;
    }

    std::string where() const
    {
        switch (section_) {
        case Section::Global: return "before the first section";
        case Section::Listener: return "in [listener " + draft_.config.name + "]";
        case Section::Keys: return "in [keys]";
        case Section::Outgoing: return "in [outgoing]";
        case Section::Stored: return "in [stored]";
        case Section::Im: return "in [im]";
        case Section::ImUser: return "in [im-user " + config_.im.users.back().name + "]";
        case Section::ImIcon: return "in [im-icon " + config_.im.icons.back().name + "]";
        case Section::ImPeer: return "in [im-peer " + config_.im.peers.back().name + "]";
        default: return "in [incoming]";
        }
    }

    void closeSection()
    {
        if (section_ == Section::ImUser)
            FinishImUser(config_.im, diag_);
        if (section_ == Section::ImIcon)
            FinishImIcon(config_.im, diag_);
        if (section_ == Section::ImPeer)
            FinishImPeer(config_.im, diag_);
        if (section_ == Section::Stored)
            FinishStored(*config_.stored, diag_);
        if (section_ != Section::Listener)
            return;
        if (FinishListener(draft_, diag_) && !listenTaken(draft_.config))
            config_.listeners.push_back(std::move(draft_.config));
        section_ = Section::Unknown;
    }

    bool listenTaken(const ListenerConfig& listener)
    {
        for (const ListenerConfig& other : config_.listeners) {
            if (other.listen.address == listener.listen.address &&
                other.listen.port == listener.listen.port) {
                diag_.error(draft_.keyLines["listen"],
                            "listen: already used by listener " + other.name);
                return true;
            }
        }
        return false;
    }

    HostConfig& config_;
    ConfigDiagnostics& diag_;
    Section section_ = Section::Global;
    std::map<std::string, int> keyLines_;
    std::set<std::string> sectionsSeen_;
    ListenerDraft draft_;
};

} // namespace

HostConfig ParseConfig(const std::string& file, const std::string& folder, std::string_view text,
                       std::vector<std::string>& errors)
{
    HostConfig config;
    config.file = file;
    config.folder = folder;
    ConfigDiagnostics diag(file, errors);
    ConfigParser parser(config, diag);
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        parser.line(++number, text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    parser.finish();
    return config;
}

std::optional<HostConfig> LoadConfig(const std::string& file, std::vector<std::string>& errors)
{
    std::string error;
    auto opened = OpenChecked(file, FileSecrecy::Ordinary, error);
    std::string text;
    if (!opened || !ReadAll(*opened, kMaxConfigBytes, text, error)) {
        errors.push_back(error);
        return std::nullopt;
    }
    std::error_code ec;
    const std::string folder = std::filesystem::absolute(file, ec).parent_path().string();
    return ParseConfig(file, folder, text, errors);
}

} // namespace qelhost
