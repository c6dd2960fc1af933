#include <string>

#include "imap/cache/imap_cache.h"

namespace QELProxy {

std::string sEscapeString(const unsigned char* data, unsigned long length)
{
    std::string out;
    if (data == nullptr)
        return out;
    out.reserve(length);
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c >= 32 && c <= 126) {
            out += char(c);
        } else {
            out += '\\';
            out += char('0' + (c >> 6));
            out += char('0' + ((c >> 3) & 7));
            out += char('0' + (c & 7));
        }
    }
    return out;
}

std::string sEscapeString(const std::string& text)
{
    return sEscapeString(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

} // namespace QELProxy
