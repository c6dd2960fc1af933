#include "mailproxy/imap4/imap4_section_by_address.h"

#include "mailproxy/imapwire/imap_wire.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

QELError QELProxyIMAPGetPartSectionByAddress(QELContext* sdk, QELIOVec* out, const char* address,
                                             u8 sectionType, const QELIOVec* headerList, u32 partialOffset,
                                             u32 partialSize, QELMIMEPart* top, u32 depth)
{
    (void)sdk;
    try {
        std::string list;
        if (headerList != nullptr)
            for (u32 i = 0; i < headerList->count; ++i)
                list.append(reinterpret_cast<const char*>(headerList->items[i].data), headerList->items[i].length);
        std::vector<std::string_view> names;
        for (size_t at = 0; at < list.size();) {
            const size_t end = std::min(list.find(' ', at), list.size());
            if (end > at)
                names.emplace_back(std::string_view(list).substr(at, end - at));
            at = end + 1;
        }
        return QELIMAPWireAppendSection(out, address, sectionType, names, partialOffset, partialSize, top, depth,
                                        nullptr);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
}
