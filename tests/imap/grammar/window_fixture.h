// A read window over a fixed text, as a connection's window stands once a
// line is buffered, for the hand-coded matchers.
#pragma once

#include <string>
#include <string_view>

#include "QELproxy.h"
#include "core/buffers/byte_window.h"

namespace imaptest {

class TextWindow {
public:
    // The window holds `text` after `consumed` bytes already dropped, with the
    // cursor `cursor` bytes into the text.
    explicit TextWindow(std::string_view text, u64 cursor = 0, u64 consumed = 3)
        : fBytes(std::string(consumed, '#') + std::string(text))
    {
        fWindow.buffer = reinterpret_cast<u8*>(fBytes.data());
        fWindow.bufferSize = fBytes.size();
        fWindow.maxBufferSize = fBytes.size();
        fWindow.capacity = fBytes.size();
        fWindow.dataOffset = consumed;
        fWindow.dataLength = text.size();
        fWindow.cursor = cursor;
    }
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    QELProxyData& get() { return fWindow; }
    u64 cursor() const { return fWindow.cursor; }

    // The bytes `match` covers; "<unset>" for an unset match, "<foreign>"
    // for a match of another window.
    std::string Text(const QELProxyMailMatch& match) const
    {
        if (match.start < 0 || match.source == nullptr)
            return "<unset>";
        if (match.source != &fWindow)
            return "<foreign>";
        return fBytes.substr(static_cast<size_t>(fWindow.dataOffset + match.start),
                             static_cast<size_t>(match.end - match.start));
    }

private:
    std::string fBytes;
    QELProxyData fWindow{};
};

} // namespace imaptest
