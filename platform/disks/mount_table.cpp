// Reading the mount table with getmntent_r, and the device of a path from
// mountinfo.
#include "platform/disks/mount_table.h"

#include <cstdio>
#include <fstream>
#include <mntent.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

MountTable::MountTable(std::string mountsFile, std::string mountInfoFile)
    : mountsFile_(std::move(mountsFile)), mountInfoFile_(std::move(mountInfoFile))
{
}

std::vector<MountEntry> MountTable::entries() const
{
    std::vector<MountEntry> entries;
    FILE* file = ::setmntent(mountsFile_.c_str(), "re");
    if (!file)
        return entries;
    mntent entry{};
    char buffer[8192];
    // getmntent_r decodes the octal escapes itself.
    while (::getmntent_r(file, &entry, buffer, sizeof buffer))
        entries.push_back({entry.mnt_fsname, entry.mnt_dir});
    ::endmntent(file);
    return entries;
}

std::string decodeMountField(const std::string& field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                decoded += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        decoded += field[i];
    }
    return decoded;
}

std::optional<std::string> MountTable::mountSourceOf(const std::string& path) const
{
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    const std::string device =
        std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::ifstream info(mountInfoFile_);
    std::string line;
    while (std::getline(info, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != device)
            continue;
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        if (tail >> type >> source)
            return decodeMountField(source);
    }
    return std::nullopt;
}

} // namespace platform
