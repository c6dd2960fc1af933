// The policy-file reference (docs/qelhost.md) against the parser: every key
// a section's table documents is one the parser takes, and every key the
// parser takes is documented. A table follows a "<!-- policy-keys: SECTION -->"
// line; its first column names the keys in backquotes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "qelhost/config_keys.h"
#include "qelhost/config_parser.h"

namespace {

using namespace qelhost;
using KeysBySection = std::map<std::string, std::set<std::string>>;

std::string ReadReference()
{
    std::ifstream in(QEL_DOCS_DIR "/qelhost.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The backquoted names of a table row's first cell.
std::set<std::string> FirstCellKeys(const std::string& row)
{
    const size_t end = row.find('|', 1);
    const std::string cell = row.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    std::set<std::string> keys;
    static const std::regex kName("`([^`]+)`");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), kName);
         it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    return keys;
}

KeysBySection DocumentedKeys(const std::string& text)
{
    static const std::regex kMarker(R"(^<!-- policy-keys: ([a-z-]+) -->$)");
    KeysBySection documented;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    int row = 0; // rows of the current table; the first two are its head
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, kMarker)) {
            section = match[1];
            documented[section]; // a table without rows still names its section
            row = 0;
        } else if (!section.empty() && line.starts_with("|")) {
            if (++row > 2)
                documented[section].merge(FirstCellKeys(line));
        } else {
            section.clear();
        }
    }
    return documented;
}

KeysBySection ParserKeys()
{
    KeysBySection keys;
    for (const SectionKeys& section : PolicyFileKeys())
        keys[std::string(section.section)].insert(section.keys.begin(), section.keys.end());
    return keys;
}

std::string Listed(const std::set<std::string>& keys)
{
    std::string text;
    for (const std::string& key : keys)
        text += " " + key;
    return text;
}

TEST(PolicyReference, DocumentsExactlyTheKeysTheParserTakes)
{
    const KeysBySection documented = DocumentedKeys(ReadReference());
    const KeysBySection parser = ParserKeys();
    ASSERT_FALSE(documented.empty()) << "no policy-keys table in docs/qelhost.md";
    for (const auto& [section, keys] : parser) {
        const auto found = documented.find(section);
        if (found == documented.end()) {
            ADD_FAILURE() << "[" << section << "] has no policy-keys table in docs/qelhost.md";
            continue;
        }
        std::set<std::string> undocumented, unknown;
        std::set_difference(keys.begin(), keys.end(), found->second.begin(), found->second.end(),
                            std::inserter(undocumented, undocumented.end()));
        std::set_difference(found->second.begin(), found->second.end(), keys.begin(), keys.end(),
                            std::inserter(unknown, unknown.end()));
        EXPECT_TRUE(undocumented.empty())
            << "[" << section << "] takes keys docs/qelhost.md does not list:" << Listed(undocumented);
        EXPECT_TRUE(unknown.empty())
            << "[" << section << "] keys docs/qelhost.md lists that the parser refuses:"
            << Listed(unknown);
    }
    for (const auto& [section, keys] : documented)
        EXPECT_TRUE(parser.count(section) != 0)
            << "docs/qelhost.md documents a section the parser does not know: " << section;
}

// A section header that opens `section`, with what a listener must carry so
// that only the probed key is in question.
std::string Header(const std::string& section)
{
    if (section == "global")
        return "";
    if (section == "listener")
        return "[listener probe]\n";
    if (section == "im-user" || section == "im-icon" || section == "im-peer")
        return "[" + section + " probe]\n";
    return "[" + section + "]\n";
}

// The table is what the parser refuses by; each key in it must also reach a
// reader that takes it, or the key would be refused as unknown all the same.
TEST(PolicyReference, EveryKeyOfTheTableReachesItsReader)
{
    for (const SectionKeys& section : PolicyFileKeys()) {
        for (std::string_view key : section.keys) {
            const std::string text =
                Header(std::string(section.section)) + std::string(key) + " = x\n";
            std::vector<std::string> errors;
            ParseConfig("policy.conf", "/etc/qel", text, errors);
            for (const std::string& error : errors)
                EXPECT_EQ(error.find("unknown key"), std::string::npos)
                    << "[" << section.section << "] " << key << ": " << error;
        }
    }
}

TEST(PolicyReference, KeyOutsideTheTableIsUnknown)
{
    for (const char* text : {"no-such-key = 1\n", "[listener a]\nrule = * plain\n",
                             "[im-user a]\nflags = 1\n", "[incoming]\nopenpgp = a.asc\n"}) {
        std::vector<std::string> errors;
        ParseConfig("policy.conf", "/etc/qel", text, errors);
        ASSERT_FALSE(errors.empty()) << text;
        EXPECT_NE(errors.front().find("unknown key"), std::string::npos) << errors.front();
    }
}

} // namespace
