// libblkid's view of a partition table.
#include "platform/disks/partition_table.h"

#include <blkid/blkid.h>
#include <cstdio>
#include <memory>

namespace platform {
namespace {

struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string normalizedMediaContent(const std::string& type)
{
    if (type.size() > 2 && type.size() <= 4 && type[0] == '0' && (type[1] == 'x' || type[1] == 'X')) {
        unsigned value = 0;
        if (std::sscanf(type.c_str() + 2, "%x", &value) == 1 && value <= 0xff) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02x", value);
            return text;
        }
    }
    std::string guid = type;
    for (char& c : guid)
        c = upper(c);
    return guid;
}

std::optional<std::map<int, std::string>> readPartitionTypes(const std::string& devicePath)
{
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe(blkid_new_probe_from_filename(devicePath.c_str()));
    if (!probe)
        return std::nullopt;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (!list)
        return std::nullopt;
    const int count = blkid_partlist_numof_partitions(list);
    if (count < 0)
        return std::nullopt;
    std::map<int, std::string> types;
    for (int i = 0; i < count; ++i) {
        blkid_partition partition = blkid_partlist_get_partition(list, i);
        if (!partition)
            continue;
        const int number = blkid_partition_get_partno(partition);
        if (const char* guid = blkid_partition_get_type_string(partition)) {
            types[number] = normalizedMediaContent(guid);
        } else {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02x", blkid_partition_get_type(partition) & 0xff);
            types[number] = text;
        }
    }
    return types;
}

} // namespace platform
