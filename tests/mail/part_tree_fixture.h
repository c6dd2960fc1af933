// A message with one part of every kind the predicates and walks tell
// apart, and naming of its parts by their path of child indexes.
#pragma once

#include "mail/tree/mail_tree.h"

#include <string>

// Paths: "top", "0", "0.1", ... (embedded messages are not entered).
inline constexpr const char* kPartZoo =
    "From: a@example.com\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "plain in alternative\r\n"
    "--alt\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html in alternative</p>\r\n"
    "--alt--\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "plain in mixed\r\n"
    "--outer\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html in mixed</p>\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"Report.PDF\"\r\n"
    "Content-ID: <pdf@x>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "Content-Type: text/plain\r\n"
    "Content-ID: <inner@x>\r\n"
    "Content-Disposition: inline; filename=inner.txt\r\n"
    "\r\n"
    "inner body\r\n"
    "--outer\r\n"
    "Content-Type: TEXT/ENRICHED\r\n"
    "\r\n"
    "<bold>rich</bold>\r\n"
    "--outer\r\n"
    "Content-Type: application/notes-richtext\r\n"
    "\r\n"
    "notes\r\n"
    "--outer\r\n"
    "Content-Type: text/rtf\r\n"
    "\r\n"
    "{\\rtf1}\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt2\"\r\n"
    "\r\n"
    "--alt2\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "plain alone in alternative\r\n"
    "--alt2--\r\n"
    "--outer--\r\n";

inline std::string PartPath(QELMailPart* part)
{
    std::string path;
    while (part && part->parent && part->parent->kind == kQELMailPartMultipart) {
        QELMailPart* parent = part->parent;
        u32 index = 0;
        while (QELMailPeekPartMultipartSubPart(parent, index) != part)
            ++index;
        path = std::to_string(index) + (path.empty() ? "" : "." + path);
        part = parent;
    }
    return path.empty() ? "top" : path;
}

inline QELMailPart* PartAt(QELMailMessage* message, const std::string& path)
{
    QELMailPart* part = QELMailPeekMessageTopPart(message);
    if (path == "top")
        return part;
    size_t at = 0;
    while (part && at <= path.size()) {
        const size_t dot = path.find('.', at);
        const std::string piece = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        part = QELMailPeekPartMultipartSubPart(part, static_cast<u32>(std::stoul(piece)));
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return part;
}
