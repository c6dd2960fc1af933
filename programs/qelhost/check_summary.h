// The summary `qelhost --check` prints for a valid policy file.
#pragma once

#include <string>

#include "qelhost/host_config.h"
#include "qelhost/imap_cache_store.h"
#include "qelhost/key_queries.h"

namespace qelhost {

std::string CheckSummary(const HostConfig& config, const KeyCounts& keys);
// The IMAP cache's folder and its record count, one line.
std::string IMAPCacheSummary(const IMAPCacheStore& store);

} // namespace qelhost
