// Building and damaging partitioned disk images.
#include "platform/support/disk_images.h"
#include "platform/support/run_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltest {
namespace {

constexpr long kSector = 512;

bool flipByte(int fd, off_t offset)
{
    unsigned char byte = 0;
    if (::pread(fd, &byte, 1, offset) != 1)
        return false;
    byte ^= 0xff;
    return ::pwrite(fd, &byte, 1, offset) == 1;
}

} // namespace

bool makePartitionedImage(const std::string& path, const std::string& script, std::string& output)
{
    if (!truncateTo(path, 16L * 1024 * 1024))
        return false;
    const CommandResult made = runCommand({"sfdisk", "--no-reread", "--no-tell-kernel", path}, script);
    output = made.output;
    return made.status == 0;
}

std::string gptScript(const std::string& firstType)
{
    return "label: gpt\nsize=4MiB, type=" + firstType + "\ntype=" + std::string(kLinuxType) + "\n";
}

bool breakGptHeaderCrcs(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status{};
    // The header CRC is at byte 16 of each header: LBA 1 and the last LBA.
    const bool ok = ::fstat(fd, &status) == 0 && flipByte(fd, kSector + 16) &&
                    flipByte(fd, status.st_size - kSector + 16);
    ::close(fd);
    return ok;
}

bool truncateTo(const std::string& path, long size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

} // namespace qeltest
