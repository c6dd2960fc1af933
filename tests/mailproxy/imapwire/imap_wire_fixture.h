// Runs the wire-text builders over a message held on read-only pages (any
// write into the bytes faults) and returns their texts as strings.
#pragma once

#include "mail/mime_fixture.h"
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_reader.h"

#include "core/buffers/iovec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace imapwire {

// Lines written with "\n" in the tests become CR LF; a "\r" already before
// a "\n" is kept, and a bare "\r" stays bare.
inline std::string Crlf(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

inline std::string Drain(QELIOVec& vector)
{
    std::string text;
    for (u32 i = 0; i < vector.count; ++i)
        text.append(reinterpret_cast<const char*>(vector.items[i].data), vector.items[i].length);
    QELFreeIOVecData(&vector);
    return text;
}

struct Result {
    QELError error = 0;
    std::string text;
};

inline Result Structure(QELMIMEPart* part, bool extensible)
{
    QELIOVec out{};
    Result result;
    result.error = QELIMAPWireAppendBodyStructure(part, extensible, &out, nullptr);
    result.text = Drain(out);
    return result;
}

inline Result Structure(std::string_view message, bool extensible)
{
    ReadOnlyMessage view(message);
    return Structure(view.top(), extensible);
}

inline Result Envelope(std::string_view message)
{
    ReadOnlyMessage view(message);
    QELIOVec out{};
    Result result;
    result.error = QELIMAPWireAppendEnvelope(view.top(), &out, nullptr);
    result.text = Drain(out);
    return result;
}

struct SectionRequest {
    const char* address = nullptr;
    u8 type = kQELIMAPWireSectionNone;
    std::vector<std::string_view> names = {};
    u32 origin = 0;
    u32 size = 0;
    u32 depth = 42;
};

inline Result Section(QELMIMEPart* top, const SectionRequest& request)
{
    QELIOVec out{};
    Result result;
    result.error = QELIMAPWireAppendSection(&out, request.address, request.type, request.names,
                                            request.origin, request.size, top, request.depth, nullptr);
    result.text = Drain(out);
    return result;
}

inline Result Section(std::string_view message, const SectionRequest& request)
{
    ReadOnlyMessage view(message);
    return Section(view.top(), request);
}

// " {n}" CRLF and the bytes, as a section value is written.
inline std::string Literal(std::string_view bytes)
{
    return " {" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
}

} // namespace imapwire
