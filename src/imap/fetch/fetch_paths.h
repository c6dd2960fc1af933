// What the FETCH paths share: the session's current FETCH set for the time
// of one command of the proxy's, and the message-set journal nodes.
#pragma once

#include <memory>

#include "imap/session/id_set_tree.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

// The response handling answers the members of the current set; anything
// else it reads is an unsolicited update. Reset when the command is done,
// also by an exception.
class CurrentFetchSet {
public:
    CurrentFetchSet(IMAPProxy& session, std::shared_ptr<IDSetTree> set, bool needsSection)
        : session_(session)
    {
        session_.currentFetchSet = std::move(set);
        session_.currentFetchNeedsSection = needsSection;
    }
    ~CurrentFetchSet()
    {
        session_.currentFetchSet = nullptr;
        session_.currentFetchNeedsSection = false;
    }
    CurrentFetchSet(const CurrentFetchSet&) = delete;
    CurrentFetchSet& operator=(const CurrentFetchSet&) = delete;

private:
    IMAPProxy& session_;
};

void JournalMessageSet(const char* type, const IDSetTree& set);

// The critical log line for members a path's command left unanswered.
void LogUnanswered(IMAPProxy& session, const IDSetTree& left, const char* path);

} // namespace QELProxy
