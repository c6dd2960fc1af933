#include "mailproxy/imapwire/imap_string_writer.h"

#include "core/buffers/iovec.h"

#include <algorithm>
#include <new>

namespace {

bool sNeedsLiteral(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const u8 b = static_cast<u8>(c);
        return b == '\r' || b == '\n' || b == 0 || b >= 0x80;
    });
}

QELError sAppendToVector(QELIOVec* out, const std::string& text)
{
    if (out == nullptr)
        return kQELError_BadParameters;
    return QELIOVecAppendDataCopy(out, text.data(), static_cast<u32>(text.size()), 1);
}

} // namespace

bool QELIMAPWireIsAtomChar(u8 c)
{
    if (c < 0x21 || c > 0x7E)
        return false;
    switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']':
        return false;
    default:
        return true;
    }
}

void QELIMAPWireAppendString(std::string& out, std::string_view bytes)
{
    if (sNeedsLiteral(bytes)) {
        out += '{';
        out += std::to_string(bytes.size());
        out += "}\r\n";
        out.append(bytes);
        return;
    }
    out += '"';
    for (char c : bytes) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

void QELIMAPWireAppendNString(std::string& out, const char* value)
{
    if (value == nullptr)
        out += "NIL";
    else
        QELIMAPWireAppendString(out, value);
}

void QELIMAPWireAppendAString(std::string& out, std::string_view bytes)
{
    const bool atom = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return QELIMAPWireIsAtomChar(static_cast<u8>(c));
    });
    if (atom)
        out.append(bytes);
    else
        QELIMAPWireAppendString(out, bytes);
}

QELError QELIMAPWireAppendString(QELIOVec* out, std::string_view bytes)
{
    try {
        std::string text;
        QELIMAPWireAppendString(text, bytes);
        return sAppendToVector(out, text);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

QELError QELIMAPWireAppendAString(QELIOVec* out, std::string_view bytes)
{
    try {
        std::string text;
        QELIMAPWireAppendAString(text, bytes);
        return sAppendToVector(out, text);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}

std::string QELIMAPWireCleanResponseText(std::string_view text)
{
    std::string clean(text);
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; },
                    ' ');
    return clean;
}
