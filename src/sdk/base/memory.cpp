#include "sdk/base/memory.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/base/block_registry.h"
#include "sdk/base/cleanse.h"
#include "sdk/base/library_init.h"
#include "sdk/base/entry_guard.h"

struct QELMemoryMgr {
    std::atomic<i64> blocks{0};
    std::atomic<i64> bytes{0};
    // The owner's reference plus one per live block.
    std::atomic<u64> references{1};
    bool permanent = false;
};

namespace qel::sdk {
namespace {

constexpr u32 kBlockMagic = 0x51454c42;  // "QELB"
constexpr u32 kFlagLocked = 1;

// Sits in front of every block; 32 bytes keep the caller's bytes 16-aligned.
struct BlockHeader {
    u32 magic;
    u32 kind;
    u64 size;
    QELMemoryMgr* manager;
    u32 flags;
    u32 reserved;
};
static_assert(sizeof(BlockHeader) == 32);

BlockHeader* HeaderOf(const void* block)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

size_t PageSize()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t MappedLength(size_t total)
{
    const size_t page = PageSize();
    return (total + page - 1) / page * page;
}

// Own pages for secure data when the secure heap cannot serve: locked when
// the limits allow, and kept out of core dumps.
void* MapFallback(size_t total, u32& flags)
{
    const size_t length = MappedLength(total);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    if (mlock(base, length) == 0)
        flags |= kFlagLocked;
    madvise(base, length, MADV_DONTDUMP);
    return base;
}

void* AllocateRaw(size_t total, BlockKind& kind, u32& flags)
{
    if (kind == BlockKind::Ordinary)
        return std::calloc(1, total);
    if (EnsureLibraryInitialised().secureHeap) {
        if (void* base = CRYPTO_secure_zalloc(total, nullptr, 0))
            return base;
        ERR_clear_error();
    }
    kind = BlockKind::SecureFallback;
    return MapFallback(total, flags);
}

void FreeRaw(void* base, size_t total, BlockKind kind, u32 flags)
{
    switch (kind) {
    case BlockKind::Ordinary:
        std::free(base);
        break;
    case BlockKind::Secure:
        CRYPTO_secure_clear_free(base, total, nullptr, 0);
        break;
    case BlockKind::SecureFallback:
        if (flags & kFlagLocked)
            munlock(base, MappedLength(total));
        munmap(base, MappedLength(total));
        break;
    }
}

QELMemoryMgr* DefaultManager()
{
    static QELMemoryMgr* manager = [] {
        auto* m = new QELMemoryMgr;
        m->permanent = true;
        return m;
    }();
    return manager;
}

void CountFree(QELMemoryMgr* manager, size_t size)
{
    manager->blocks.fetch_sub(1, std::memory_order_relaxed);
    manager->bytes.fetch_sub(static_cast<i64>(size), std::memory_order_relaxed);
    ReleaseMemoryMgr(manager);
}

// Wipes and frees a block already taken out of the registry.
void DestroyBlock(void* block)
{
    BlockHeader* header = HeaderOf(block);
    const BlockHeader copy = *header;
    const size_t total = copy.size + sizeof(BlockHeader);
    Cleanse(block, copy.size);
    OPENSSL_cleanse(header, sizeof(BlockHeader));
    FreeRaw(header, total, static_cast<BlockKind>(copy.kind), copy.flags);
    CountFree(copy.manager, copy.size);
}

}  // namespace

QELMemoryMgr* NewMemoryMgr() noexcept
{
    return new (std::nothrow) QELMemoryMgr;
}

void RetainMemoryMgr(QELMemoryMgr* manager) noexcept
{
    manager->references.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseMemoryMgr(QELMemoryMgr* manager) noexcept
{
    if (manager->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && !manager->permanent)
        delete manager;
}

MemoryMgrCounters CountersOf(const QELMemoryMgr* manager) noexcept
{
    return {manager->blocks.load(std::memory_order_relaxed),
            manager->bytes.load(std::memory_order_relaxed)};
}

void* AllocateBlock(QELMemoryMgr* manager, size_t size, BlockKind kind) noexcept
{
    if (manager == nullptr || size > SIZE_MAX / 2)
        return nullptr;
    const size_t total = size + sizeof(BlockHeader);
    u32 flags = 0;
    void* base = AllocateRaw(total, kind, flags);
    if (base == nullptr)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(base);
    *header = BlockHeader{kBlockMagic, static_cast<u32>(kind), size, manager, flags, 0};
    void* block = header + 1;
    if (!RegisterBlock(block)) {
        FreeRaw(base, total, kind, flags);
        return nullptr;
    }
    RetainMemoryMgr(manager);
    manager->blocks.fetch_add(1, std::memory_order_relaxed);
    manager->bytes.fetch_add(static_cast<i64>(size), std::memory_order_relaxed);
    return block;
}

std::optional<BlockKind> KindOfBlock(const void* block) noexcept
{
    if (block == nullptr || !IsRegisteredBlock(block))
        return std::nullopt;
    return static_cast<BlockKind>(HeaderOf(block)->kind);
}

bool IsBlockLocked(const void* block) noexcept
{
    const auto kind = KindOfBlock(block);
    if (kind == BlockKind::Secure)
        return EnsureLibraryInitialised().secureHeapLocked;
    return kind == BlockKind::SecureFallback && (HeaderOf(block)->flags & kFlagLocked) != 0;
}

size_t SizeOfBlock(const void* block) noexcept
{
    return KindOfBlock(block) ? HeaderOf(block)->size : 0;
}

}  // namespace qel::sdk

using namespace qel::sdk;

QELMemoryMgr* QELGetDefaultMemoryMgr(void)
{
    return DefaultManager();
}

void* QELNewData(QELMemoryMgr* manager, size_t size)
{
    return AllocateBlock(manager, size, BlockKind::Ordinary);
}

static void* sNewSecureData(QELMemoryMgr* manager, size_t size, u32 flags)
{
    if (flags != 0)
        return nullptr;
    return AllocateBlock(manager, size, BlockKind::Secure);
}

void* QELNewSecureData(QELMemoryMgr* manager, size_t size, u32 flags)
{
    return qel::sdk::Guarded(nullptr, [&] { return sNewSecureData(manager, size, flags); });
}

static QELError sReallocData(void** block, size_t newSize)
{
    if (block == nullptr)
        return kQELError_BadParameters;
    if (*block == nullptr) {
        void* fresh = QELNewData(DefaultManager(), newSize);
        if (fresh == nullptr)
            return kQELError_OutOfMemory;
        *block = fresh;
        return kQELError_NoErr;
    }
    const auto kind = KindOfBlock(*block);
    if (!kind)
        return kQELError_BadParameters;
    const BlockHeader* header = HeaderOf(*block);
    const BlockKind wanted = *kind == BlockKind::Ordinary ? BlockKind::Ordinary : BlockKind::Secure;
    void* grown = AllocateBlock(header->manager, newSize, wanted);
    if (grown == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(grown, *block, std::min<size_t>(header->size, newSize));
    QELFreeData(*block);
    *block = grown;
    return kQELError_NoErr;
}

QELError QELReallocData(void** block, size_t newSize)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sReallocData(block, newSize); });
}

static QELError sFreeData(void* block)
{
    if (block == nullptr)
        return kQELError_NoErr;
    if (!UnregisterBlock(block)) {
        assert(!"QELFreeData: not a block of the crypto layer");
        return kQELError_BadParameters;
    }
    DestroyBlock(block);
    return kQELError_NoErr;
}

QELError QELFreeData(void* block)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeData(block); });
}

static u8 sIsSecureData(const void* block)
{
    const auto kind = KindOfBlock(block);
    return kind == BlockKind::Secure || kind == BlockKind::SecureFallback ? 1 : 0;
}

u8 QELIsSecureData(const void* block)
{
    return qel::sdk::Guarded(u8{0}, [&] { return sIsSecureData(block); });
}
