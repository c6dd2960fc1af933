// Helpers for the tests of tree edits: the structure of a tree, the
// structure the views find in its written form, the tree's own
// consistency, and a corpus message.
#pragma once

#include "mail/tree/mail_tree.h"
#include "mail/mail_tree_fixture.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string LowerText(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One line per part: depth, type/subtype; embedded messages are not entered.
inline void TreeShape(QELMailPart* part, int depth, std::string& out)
{
    if (part == nullptr)
        return;
    out += std::to_string(depth) + " " + LowerText(QELMailPeekPartType(part)) + "/" +
           LowerText(QELMailPeekPartSubtype(part)) + "\n";
    for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
        TreeShape(QELMailPeekPartMultipartSubPart(part, i), depth + 1, out);
}

inline std::string TreeShape(QELMailMessage* message)
{
    std::string out;
    TreeShape(QELMailPeekMessageTopPart(message), 0, out);
    return out;
}

inline void ViewShape(QELMIMEPart* part, int depth, std::string& out)
{
    const char *type = nullptr, *subtype = nullptr;
    EXPECT_EQ(QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, nullptr), 0);
    const std::string lowered = LowerText(type ? type : "?");
    out += std::to_string(depth) + " " + lowered + "/" + LowerText(subtype ? subtype : "?") + "\n";
    if (lowered != "multipart")
        return;
    QELMIMEPart* child = nullptr;
    for (QELMIMEPartPeekSubparts(part, &child); child; QELMIMEPartPeekNextSibling(child, &child))
        ViewShape(child, depth + 1, out);
}

// The structure the read-only views find in `text`.
inline std::string ViewShape(QELContext* context, const std::string& text)
{
    QELMIMEMessage* view = nullptr;
    EXPECT_EQ(QELMIMENewMessage(context, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()), &view),
              0);
    QELMIMEPart* top = nullptr;
    std::string out;
    if (view && QELMIMEMessagePeekTopPart(view, &top) == 0 && top)
        ViewShape(top, 0, out);
    QELMIMEFreeMessage(view);
    return out;
}

// Parent and message links agree all the way down.
inline void ExpectConsistent(QELMailPart* part, QELMailMessage* message, QELMailPart* parent)
{
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(QELMailPeekPartMessage(part), message);
    EXPECT_EQ(QELMailPeekPartParent(part), parent);
    for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
        ExpectConsistent(QELMailPeekPartMultipartSubPart(part, i), message, part);
}

inline void ExpectConsistent(QELMailMessage* message)
{
    if (QELMailPart* top = QELMailPeekMessageTopPart(message))
        ExpectConsistent(top, message, nullptr);
}

inline std::string CorpusText(const std::string& name)
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "mime" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
