// Command objects: every client command the session accepts becomes one,
// holding the client's tag and the command type, and runs itself once
// against the session.
#pragma once

#include <string>

#include "imap/grammar/imap_kinds.h"

namespace QELProxy {

class IMAPProxy;

class IMAPCommand {
public:
    IMAPCommand(EIMAPCommandType type, const std::string& tag) : tag(tag), type(type) {}
    virtual ~IMAPCommand() = default;
    IMAPCommand(const IMAPCommand&) = delete;
    IMAPCommand& operator=(const IMAPCommand&) = delete;

    virtual void Run(IMAPProxy& proxy) = 0;
    virtual bool Synchronized() { return true; }

    // The object for `type`: IDLE, FETCH and UID FETCH have classes of their
    // own, every other type is relayed. Nothing leaks when a constructor
    // throws.
    static IMAPCommand* NewIMAPCommand(IMAPProxy& proxy, EIMAPCommandType type,
                                       const std::string& tag);
    // "FETCH", "UID_FETCH", ...; "unknown" for a value without a name.
    static const char* GetNameForType(EIMAPCommandType type);

    const std::string tag; // exactly as the client sent it
    const EIMAPCommandType type;
};

// Every command but FETCH, UID FETCH and IDLE: relayed to the server.
class OldSchoolIMAPCommand : public IMAPCommand {
public:
    using IMAPCommand::IMAPCommand;
    void Run(IMAPProxy& proxy) override;
};

// IDLE (RFC 2177): passed to the server under the client's tag while it
// offers IDLE; the session relays the server's lines until the client's
// next line ends it. Built in the command objects' folder.
class IMAPIdleCommand : public IMAPCommand {
public:
    using IMAPCommand::IMAPCommand;
    void Run(IMAPProxy& proxy) override;
};

// The maker of the FETCH and UID FETCH objects. Their class reads the
// request with the FETCH stage, above this one, which installs its maker
// when the library is loaded; null puts the placeholder back. Returns the
// maker before.
using FetchCommandMaker = IMAPCommand* (*)(IMAPProxy& proxy, EIMAPCommandType type,
                                           const std::string& tag);
FetchCommandMaker SetFetchCommandMaker(FetchCommandMaker maker);

// Holds the place of the FETCH command object while no maker is installed:
// it parses nothing at construction and is answered as a command that
// failed in processing.
class IMAPFetchPlaceholderCommand : public IMAPCommand {
public:
    IMAPFetchPlaceholderCommand(EIMAPCommandType type, const std::string& tag, bool uid)
        : IMAPCommand(type, tag), uid(uid)
    {
    }
    void Run(IMAPProxy& proxy) override;

    const bool uid;
};

} // namespace QELProxy
