// Reference-counted UUID objects and comparing UUID bytes.
#include "platform/pluginhost/plugin_host.h"

#include <atomic>
#include <cstring>
#include <new>

struct QELUUID {
    QELUUIDBytes bytes;
    std::atomic<u32> count;
};

namespace {

std::atomic<u64> gLiveUUIDs{0};

} // namespace

QELUUIDRef QELUUIDCreateFromBytes(QELUUIDBytes bytes)
{
    QELUUID* uuid = new (std::nothrow) QELUUID{bytes, {1}};
    if (uuid)
        ++gLiveUUIDs;
    return uuid;
}

QELUUIDRef QELUUIDRetain(QELUUIDRef uuid)
{
    if (uuid)
        ++uuid->count;
    return uuid;
}

void QELUUIDRelease(QELUUIDRef uuid)
{
    if (uuid && --uuid->count == 0) {
        delete uuid;
        --gLiveUUIDs;
    }
}

QELUUIDBytes QELUUIDGetBytes(QELUUIDRef uuid)
{
    return uuid ? uuid->bytes : QELUUIDBytes{};
}

int QELUUIDBytesEqual(QELUUIDBytes a, QELUUIDBytes b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

int QELUUIDEqual(QELUUIDRef a, QELUUIDRef b)
{
    if (!a || !b)
        return a == b;
    return QELUUIDBytesEqual(a->bytes, b->bytes);
}

u64 QELUUIDLiveCount(void)
{
    return gLiveUUIDs.load();
}
