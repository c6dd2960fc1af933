// The registry of factory instances: how many instances of each factory
// are registered, and how many were ever added and removed.
#include "platform/pluginhost/plugin_host.h"

#include <array>
#include <map>
#include <mutex>

namespace {

using Key = std::array<u8, 16>;

Key keyOf(const QELUUIDBytes& bytes)
{
    Key key;
    std::copy(std::begin(bytes.bytes), std::end(bytes.bytes), key.begin());
    return key;
}

struct Registry {
    std::mutex mutex;
    std::map<Key, QELPlugInFactoryCounters> factories;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

QELError QELPlugInAddInstanceForFactory(QELUUIDRef factory)
{
    if (!factory)
        return kQELError_BadParameters;
    try {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        QELPlugInFactoryCounters& counters = r.factories[keyOf(QELUUIDGetBytes(factory))];
        ++counters.live;
        ++counters.added;
        return kQELError_NoErr;
    } catch (...) {
        return kQELError_OutOfMemory;
    }
}

QELError QELPlugInRemoveInstanceForFactory(QELUUIDRef factory)
{
    if (!factory)
        return kQELError_BadParameters;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.factories.find(keyOf(QELUUIDGetBytes(factory)));
    if (found == r.factories.end() || found->second.live == 0)
        return kQELError_BadParameters;
    --found->second.live;
    ++found->second.removed;
    return kQELError_NoErr;
}

QELPlugInFactoryCounters QELPlugInCountersForFactory(QELUUIDBytes factory)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto found = r.factories.find(keyOf(factory));
    return found == r.factories.end() ? QELPlugInFactoryCounters{} : found->second;
}
