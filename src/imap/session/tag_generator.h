// The tags the proxy puts on its own commands to the server:
// "QEL_<id>_<counter>". Their tagged replies are the proxy's and never reach
// the client; a client tag of the same form (a proxy chained in front of this
// one) moves the id past its own, so that chained proxies never share tags.
#pragma once

#include <cstdint>
#include <string>

namespace QELProxy {

struct IMAPTagGenerator {
    uint32_t id = 0;
    uint32_t counter = 0; // wraps

    // Counter first: the first tag of a session is QEL_0_00001.
    std::string Generate();
    // True when `tag` is of the form this generator makes now ("QEL_<id>_"
    // and more): no client command carries such a tag.
    bool IsOwn(const std::string& tag) const;
    // True when `tag` has the proxy's form with an id below 2147483647,
    // stored in `id` (else 0). The prefix must be "QEL_" exactly.
    static bool ParseTag(const std::string& tag, unsigned int& id);
};

} // namespace QELProxy
