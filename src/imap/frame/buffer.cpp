#include "imap/frame/buffer.h"

#include <cstdlib>

namespace QELProxy {

void* MallocAllocator::alloc(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void MallocAllocator::release(void* block) noexcept
{
    std::free(block);
}

void* QELSecureAllocator::alloc(size_t size)
{
    return alloc(QELGetDefaultMemoryMgr(), size);
}

void* QELSecureAllocator::alloc(QELMemoryMgr* manager, size_t size)
{
    void* block = QELNewSecureData(manager, size == 0 ? 1 : size, 0);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void QELSecureAllocator::release(void* block) noexcept
{
    if (block != nullptr)
        QELFreeData(block);
}

} // namespace QELProxy
