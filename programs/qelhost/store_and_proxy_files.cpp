// The status file and the bounce log of SMTP store-and-proxy, and the
// startup that bounces what the last run left.
#include "qelhost/store_and_proxy_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "qelhost/atomic_file.h"
#include "qelhost/host_log.h"
#include "qelhost/unique_fd.h"

namespace qelhost {
namespace {

// Set once at start, before any connection; the handlers then run under
// the library's mutex.
std::string sFolder;

// Replaced whole: a crash leaves the old text or the new one, never a mix.
QELError sReplaceStatus(std::string_view text)
{
    std::string error;
    if (!ReplaceFileAtomically(sFolder + "/" + kStatusFileName, text, error)) {
        HostLogf(LogLevel::Critical, "store-and-proxy", "%s", error.c_str());
        return kQELError_Unknown;
    }
    HostLogf(LogLevel::Debug, "store-and-proxy", "status saved: %zu bytes", text.size());
    return kQELError_NoErr;
}

// A value on one line of the log.
std::string sOneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

QELError sAppendBounce(const QELProxySMTPBounceEvent& bounce)
{
    const std::string_view reply(bounce.replyText, bounce.replyLength);
    std::string recipients;
    for (u32 i = 0; i < bounce.recipientCount; ++i)
        recipients += (i > 0 ? ", " : "") + sOneLine(bounce.recipients[i]);
    std::string record = "bounce at " + std::to_string(std::time(nullptr)) + "\n";
    record += "reply: " + sOneLine(reply) + "\n";
    record += "subject: " + sOneLine({bounce.subject, bounce.subjectLength}) + "\n";
    for (u32 i = 0; i < bounce.recipientCount; ++i)
        record += "recipient: " + sOneLine(bounce.recipients[i]) + "\n";
    record += "headers:\n";
    record.append(reinterpret_cast<const char*>(bounce.headers), bounce.headersLength);
    record += "\n";
    HostLogf(LogLevel::Standard, "store-and-proxy", "bounced to %s: %s", recipients.c_str(),
             sOneLine(reply).c_str());
    const std::string path = sFolder + "/" + kBounceLogName;
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!file.valid() || !WriteAll(file.get(), record) || ::fsync(file.get()) != 0) {
        HostLogf(LogLevel::Critical, "store-and-proxy", "cannot log the bounce in %s: %s",
                 path.c_str(), std::strerror(errno));
        return kQELError_Unknown;
    }
    return kQELError_NoErr;
}

QELError sLibraryHandler(QELProxyEvent* event, void* /*user*/)
{
    return event != nullptr ? AnswerStoreAndProxyEvent(*event) : kQELError_NoErr;
}

bool sReadStatus(const std::string& path, std::string& text)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return errno == ENOENT;
    char chunk[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(chunk, static_cast<size_t>(got));
    }
}

} // namespace

bool StartStoreAndProxy(const GlobalConfig& global)
{
    if (!global.storeAndProxy)
        return false;
    if (global.stateDir.empty()) {
        HostLog(LogLevel::Critical, "store-and-proxy", "no state-dir: store-and-proxy stays off");
        return false;
    }
    sFolder = global.stateDir.path;
    if (::mkdir(sFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        HostLogf(LogLevel::Critical, "store-and-proxy", "cannot make %s: %s", sFolder.c_str(),
                 std::strerror(errno));
        return false;
    }
    const std::string path = sFolder + "/" + kStatusFileName;
    std::string text;
    if (!sReadStatus(path, text)) {
        HostLogf(LogLevel::Critical, "store-and-proxy", "cannot read %s: %s", path.c_str(),
                 std::strerror(errno));
        return false;
    }
    const QELError err = QELProxySMTPStartup(&sLibraryHandler, nullptr,
                                             reinterpret_cast<const u8*>(text.data()),
                                             static_cast<u32>(text.size()));
    if (err == kQELError_CorruptRecord) {
        const std::string aside = path + ".unreadable." + std::to_string(std::time(nullptr));
        ::rename(path.c_str(), aside.c_str());
        HostLogf(LogLevel::Critical, "store-and-proxy",
                 "%s cannot be read back (%d); kept as %s, running without store-and-proxy",
                 path.c_str(), int{err}, aside.c_str());
        return false;
    }
    if (err != kQELError_NoErr) {
        HostLogf(LogLevel::Critical, "store-and-proxy", "startup refused (%d)", int{err});
        return false;
    }
    HostLog(LogLevel::Standard, "store-and-proxy", "on");
    return true;
}

QELError AnswerStoreAndProxyEvent(const QELProxyEvent& event)
{
    if (sFolder.empty())
        return kQELError_NoErr;
    if (event.type == kQELProxyEvent_SMTPSaveStatus)
        return sReplaceStatus({event.data.smtpSaveStatus.text, event.data.smtpSaveStatus.length});
    if (event.type == kQELProxyEvent_SMTPBounce)
        return sAppendBounce(event.data.smtpBounce);
    return kQELError_NoErr;
}

} // namespace qelhost
