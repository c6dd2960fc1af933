// A library-level handler for store-and-proxy tests: it keeps copies of
// every saved status text and every bounce, and answers as programmed.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "QELproxy.h"

namespace smtptest {

struct Bounce {
    bool withContext = false;
    std::string headers;
    std::vector<std::string> recipients;
    std::string reply;
    std::string subject;
};

class StatusRecorder {
public:
    static QELError Handler(QELProxyEvent* event, void* user);

    // Takes the events of a host handler: true when it was one of ours.
    bool Take(QELProxyEvent& event, QELError* answer);

    std::vector<std::string> Saves() const;
    std::vector<Bounce> Bounces() const;

    QELError saveAnswer = 0;
    QELError bounceAnswer = 0;

private:
    mutable std::mutex fMutex;
    std::vector<std::string> fSaves;
    std::vector<Bounce> fBounces;
};

} // namespace smtptest
