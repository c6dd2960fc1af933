// The MIME views over a corpus of real-world-shaped messages, compared with
// what Python's email package finds in the same files: every part's type,
// subtype, parameters and nesting, and the From, To and Cc addresses.
#include "mail/grammar/address_parser.h"
#include "mail/mime_fixture.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message_fields.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QEL_TEST_DATA_DIR) / "mime";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void Walk(QELMIMEPart* part, int depth, std::string& out)
{
    const char *type = nullptr, *subtype = nullptr;
    EXPECT_EQ(QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, nullptr), 0);
    std::vector<std::pair<std::string, std::string>> parameters;
    QELMIMEHeaderFieldParameter* parameter = nullptr;
    QELMIMEPartPeekContentTypeParameters(part, &parameter);
    for (; parameter; QELMIMEHeaderFieldParameterPeekNextHeaderFieldParameter(parameter, &parameter)) {
        const char *name = nullptr, *value = nullptr;
        QELMIMEHeaderFieldParameterPeekNameAndValue(parameter, &name, &value);
        parameters.emplace_back(Lower(name), value);
    }
    std::sort(parameters.begin(), parameters.end());
    out += std::to_string(depth) + " " + Lower(type ? type : "?") + "/" + Lower(subtype ? subtype : "?") + " ";
    for (size_t i = 0; i < parameters.size(); ++i)
        out += (i ? ";" : "") + parameters[i].first + "=" + parameters[i].second;
    out += "\n";
    if (type == nullptr || Lower(type) != "multipart")
        return;
    QELMIMEPart* child = nullptr;
    for (QELMIMEPartPeekSubparts(part, &child); child; QELMIMEPartPeekNextSibling(child, &child))
        Walk(child, depth + 1, out);
}

std::string Mailboxes(const QELMIMEMessageMailbox* list)
{
    std::string out;
    for (; list; list = list->next)
        out += std::string(out.empty() ? "" : ", ") + list->displayName + "|" + list->address;
    return out;
}

std::string AddressLine(QELMIMEPart* top, const char* name)
{
    const u8* value = nullptr;
    u32 length = 0;
    std::string out = Lower(name) + ": ";
    if (QELMIMEPartPeekHeaderFieldValueData(top, name, &value, &length) != 0)
        return out;
    QELMIMEMessageAddress* list = nullptr;
    EXPECT_EQ(QELMIMEMessageParseAddress_List(value, length, nullptr, &list), 0) << name;
    std::string flat;
    for (const QELMIMEMessageAddress* a = list; a; a = a->next) {
        const std::string group = Mailboxes(a->mailboxes);
        if (!group.empty())
            flat += (flat.empty() ? "" : ", ") + group;
    }
    QELMIMEMessageFreeAddressList(list);
    return out + flat;
}

std::string DescribeWithViews(const std::string& message)
{
    ReadOnlyMessage view(message);
    std::string out;
    Walk(view.top(), 0, out);
    QELMIMEMessageMailbox* from = nullptr;
    EXPECT_EQ(QELMIMEMessagePeekFromField(view.message(), &from), 0);
    out += "from: " + Mailboxes(from) + "\n";
    out += AddressLine(view.top(), "To") + "\n";
    out += AddressLine(view.top(), "Cc") + "\n";
    return out;
}

bool RunCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    return pclose(pipe) == 0;
}

TEST(MimeCorpusInterop, ViewsAgreeWithPythonEmail)
{
    QEL_REQUIRE_PROGRAMS(qeltest::kPython);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 24u);
    // One run of Python for the whole corpus; each description follows "== <path>".
    std::string command = std::string(qeltest::kPython) + " '" + (kCorpus / "describe.py").string() + "'";
    for (const auto& file : files)
        command += " '" + file.string() + "'";
    std::string reference;
    ASSERT_TRUE(RunCommand(command, &reference));
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string marker = "== " + file.string() + "\n";
        const size_t start = reference.find(marker);
        ASSERT_NE(start, std::string::npos);
        const size_t end = reference.find("\n== ", start + marker.size());
        const std::string expected =
            reference.substr(start + marker.size(), end == std::string::npos ? std::string::npos
                                                                              : end + 1 - start - marker.size());
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(DescribeWithViews(content.str()), expected);
    }
}

} // namespace
