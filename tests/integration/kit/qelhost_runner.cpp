// Writing qelhost's policy file for a test and starting qelhost on it.
#include "integration/kit/qelhost_runner.h"

#include <sys/stat.h>

#include "integration/kit/loopback.h"
#include "integration/kit/test_files.h"

namespace qelkit {

const std::string& QelhostBinary()
{
    static const std::string path = QEL_KIT_QELHOST;
    return path;
}

QelhostConfig::QelhostConfig(std::string folder) : folder_(std::move(folder)) {}

QelhostConfig& QelhostConfig::global(const std::string& key, const std::string& value)
{
    globals_ += key + " = " + value + "\n";
    return *this;
}

int QelhostConfig::listener(const std::string& name, const Settings& settings)
{
    const int port = FreePort();
    ports_[name] = port;
    sections_ += (sections_.empty() ? "" : "\n") + std::string("[listener ") + name +
                 "]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n";
    for (const auto& [key, value] : settings) {
        sections_ += key + " = " + value + "\n";
        if (key == "tls-key")
            ::chmod(value.c_str(), 0600);
    }
    return port;
}

QelhostConfig& QelhostConfig::section(const std::string& text)
{
    sections_ += (sections_.empty() ? "" : "\n") + text + (text.ends_with('\n') ? "" : "\n");
    return *this;
}

std::string QelhostConfig::text() const
{
    return globals_ + sections_;
}

std::string QelhostConfig::write() const
{
    const std::string path = folder_ + "/qelhost.conf";
    WriteFile(path, text(), 0644);
    return path;
}

QelhostProcess::QelhostProcess(const std::string& config, const std::string& log)
    : PeerProcess({QelhostBinary(), "--config", config}, log)
{
}

} // namespace qelkit
