#include "sdk/base/block_registry.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace qel::sdk {
namespace {

struct Shard {
    std::mutex mutex;
    std::unordered_set<const void*> blocks;
};

constexpr size_t kShardCount = 64;

std::array<Shard, kShardCount>& Shards()
{
    // Never destroyed: blocks may be freed by other libraries' exit code.
    static auto* shards = new std::array<Shard, kShardCount>;
    return *shards;
}

Shard& ShardOf(const void* block)
{
    // Blocks are at least 16-byte aligned; drop the bits that never vary.
    const auto value = reinterpret_cast<uintptr_t>(block);
    return Shards()[(value >> 4) % kShardCount];
}

}  // namespace

bool RegisterBlock(const void* block) noexcept
{
    Shard& shard = ShardOf(block);
    try {
        std::lock_guard lock(shard.mutex);
        return shard.blocks.insert(block).second;
    } catch (...) {
        return false;
    }
}

bool UnregisterBlock(const void* block) noexcept
{
    Shard& shard = ShardOf(block);
    std::lock_guard lock(shard.mutex);
    return shard.blocks.erase(block) == 1;
}

bool IsRegisteredBlock(const void* block) noexcept
{
    Shard& shard = ShardOf(block);
    std::lock_guard lock(shard.mutex);
    return shard.blocks.count(block) == 1;
}

}  // namespace qel::sdk
