// The conversation banner of protected chats: added to the first protected
// message of a conversation, and overwritten with dots wherever it shows up
// in a plain message, so a plain message cannot pass for a protected one.
#pragma once

#include <string_view>

#include "QELproxy.h"

struct QELProxyContext;

// The 238-byte banner as it is sent in 8-bit character sets.
std::string_view qelOSCARConversationBanner();

// A message fragment (u16 character set, u16 subset, text) with the banner
// before its closing body and html tags (UTF-16BE for character set 2), or
// appended without them: a new secure block of the connection's SDK context
// of exactly length + the banner's length bytes (476 in UTF-16BE), whatever
// followed the closing tags left as zero bytes. -11999 without memory,
// -12000 when the new length would pass 0xFFFF.
QELError qelOSCARAddConversationBanner(QELProxyContext* context, const u8* message, u32 length,
                                       u8** out, u32* outLength);

// Every copy of the banner in the fragment's text (ASCII case ignored; at
// even offsets in UTF-16BE for character set 2) overwritten with dots in
// place. The number of copies.
u32 qelOSCARDotConversationBanners(u8* message, u32 length);
