// Formatting and writing log lines; one mutex keeps lines whole when many
// connection threads log at once.
#include "qelhost/host_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace qelhost {
namespace {

std::atomic<u8> sLevel{2};
std::mutex sMutex;
LogSink sSink; // guarded by sMutex

const char* sLevelName(u8 level)
{
    static const char* const kNames[] = {"none", "critical", "standard", "debug", "data"};
    return level < 5 ? kNames[level] : "data";
}

std::string sTimestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[40];
    const size_t used = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    snprintf(text + used, sizeof text - used, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

void sWriteAll(std::string_view line)
{
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written <= 0)
            return;
        line.remove_prefix(static_cast<size_t>(written));
    }
}

void sEmit(u8 level, std::string_view source, std::string_view text)
{
    std::string line = sTimestamp();
    line.append(" ").append(sLevelName(level)).append(" [").append(source).append("] ");
    line.append(EscapeControlBytes(text)).append("\n");
    std::lock_guard lock(sMutex);
    if (sSink)
        sSink(line);
    else
        sWriteAll(line);
}

} // namespace

void SetHostLogLevel(u8 level)
{
    sLevel.store(level);
}

u8 HostLogLevel()
{
    return sLevel.load();
}

void SetHostLogSink(LogSink sink)
{
    std::lock_guard lock(sMutex);
    sSink = std::move(sink);
}

void HostLog(LogLevel level, std::string_view source, std::string_view text)
{
    if (static_cast<u8>(level) <= sLevel.load())
        sEmit(static_cast<u8>(level), source, text);
}

void HostLogf(LogLevel level, std::string_view source, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    HostLogv(level, source, format, args);
    va_end(args);
}

void HostLogv(LogLevel level, std::string_view source, const char* format, va_list args)
{
    if (static_cast<u8>(level) > sLevel.load())
        return;
    char* text = nullptr;
    const int length = vasprintf(&text, format, args);
    if (length < 0)
        return;
    sEmit(static_cast<u8>(level), source, std::string_view(text, static_cast<size_t>(length)));
    free(text);
}

QELError LibraryLogHandler(QELProxyEvent* event, void* /*user*/)
{
    if (event == nullptr || event->type != kQELProxyEvent_Log || event->data.log.text == nullptr)
        return kQELError_NoErr;
    const QELProxyLogEvent& entry = event->data.log;
    std::string source = "proxy";
    if (event->context != nullptr) {
        const char* service = QELProxyPeekServiceName(event->context);
        source = std::string(service != nullptr ? service : "?") + " #" +
                 std::to_string(ConnectionNumberOf(event->context));
    }
    // The library filtered by level already; qelhost sets the same level.
    sEmit(entry.level, source, std::string_view(entry.text, entry.length));
    return kQELError_NoErr;
}

std::string EscapeControlBytes(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        out.append("\\x").push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

} // namespace qelhost
