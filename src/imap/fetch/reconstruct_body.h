// Giving a header that was fetched without its MIME fields those fields
// back from the message's cached BODYSTRUCTURE text.
#pragma once

#include <cstddef>
#include <string_view>

#include "imap/frame/buffer.h"

namespace QELProxy {

// `out` receives the Content-Type, Content-ID and Content-Transfer-Encoding
// fields of a single-part structure, then `header`. A multipart structure
// (one starting "((") or none gives `header` alone. A structure the strict
// token grammar refuses, or one too short to name a type, throws -11444.
void ReconstructBody(std::string_view header, const unsigned char* bodystructure, size_t length,
                     Buffer<unsigned char, MallocAllocator>& out);

} // namespace QELProxy
