#include "imap/commands/mailbox_commands.h"

#include <string>

#include "core/journal/journal.h"
#include "core/log/logging.h"
#include "imap/commands/decode_quoted.h"
#include "imap/commands/relay_line.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/client_relay.h"
#include "imap/session/imap_mailbox.h"

namespace QELProxy {

namespace {

// The mailbox name as the client wrote it: an atom or a literal's bytes as
// they are, a quoted string unquoted. No modified-UTF-7 decoding here.
struct MailboxArgument {
    bool quoted = false;
    std::string text;

    std::string Name() const
    {
        return quoted ? QELProxyNewIMAP4DecodeQuoted_string(text) : text;
    }
};

std::string sText(IMAPProxy& session, const QELProxyMailMatch& m)
{
    return std::string(ClientWindowBytes(session, static_cast<uint64_t>(m.start),
                                         static_cast<uint64_t>(m.end)));
}

// A SpaceAString argument forwarded (through the line so far, or alone),
// its literal behind the server's continuation; what it named.
MailboxArgument sRelayMailbox(RelayLine& line, bool through)
{
    const MatchGroups m = line.Match(gSpaceAStringRegEx, {0, 2, 3, 5});
    MailboxArgument argument;
    if (TookPart(m[1])) {
        argument.text = sText(line.session(), m[1]);
    } else if (TookPart(m[2])) {
        argument.quoted = true;
        argument.text = sText(line.session(), m[2]);
    }
    if (through)
        line.ForwardThrough(m[0]);
    else
        line.Forward(m[0]);
    const QELProxyMailMatch data = line.Literal(m[3]);
    if (TookPart(data))
        argument.text = sText(line.session(), data);
    return argument;
}

// Runs `work`; its error code, with network failures kept apart.
template <class F>
QELError sStep(F&& work, bool& network) noexcept
{
    try {
        work();
    } catch (const QELNetworkException&) {
        network = true;
        return CodeOfCurrentException();
    } catch (...) {
        return CodeOfCurrentException();
    }
    return kQELError_NoErr;
}

IMAPProxy* sSession(QELProxyNewIMAP4Context* context, const u8* tag)
{
    return context == nullptr || tag == nullptr ? nullptr : context->proxy;
}

void sJournalMailbox(IMAPMailbox& box)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("mailbox", QELDBG_GetJournal());
    if (node == 0)
        return;
    QELDBG_SetText(node, "name", box.GetName().c_str());
    QELDBG_SetInteger(node, "exists", static_cast<i32>(box.GetCount()));
    // Unsigned 32 bits: as text, so no value reads as negative.
    QELDBG_SetText(node, "uid", std::to_string(box.GetUIDValidity()).c_str());
    QELDBG_SetInteger(node, "read-only", box.IsReadOnly() ? 1 : 0);
    QELDBG_SetInteger(node, "dont-proxy", box.IsProxyDisabled() ? 1 : 0);
}

// After the server's OK with a UIDVALIDITY: name, size and bind the shadow.
// The server has selected the mailbox and the client has its OK, so a
// failure here is logged and not answered again: the selection stands, and
// a shadow left without its cache passes every message through. Only a
// network failure is given back, to end the session.
QELError sSelected(IMAPProxy& session, const MailboxArgument& argument)
{
    IMAPMailbox& box = session.GetMailbox();
    bool network = false;
    std::string name;
    QELError err = QELProxyLogResult(sStep([&] { name = argument.Name(); }, network),
                                     "ProxyLib error: imap329");
    if (err == kQELError_NoErr)
        err = QELProxyLogResult(sStep([&] { box.SetCount(session.existsCount); }, network),
                                "ProxyLib error: imap330");
    if (err == kQELError_NoErr)
        err = sStep([&] { box.SetName(name); }, network);
    if (err == kQELError_NoErr)
        err = sStep([&] { box.DoneSelecting(); }, network);
    QELProxyLogResult(err, "ProxyLib error: imap331");
    if (!box.IsCacheValid() && !box.IsProxyDisabled()) {
        _qelProxyLogDebug(&session.mailContext->header,
                          "mailbox selected without its cache; not proxying it");
        box.DisableProxying();
    }
    session.SelectMailbox();
    sJournalMailbox(box);
    return network ? err : kQELError_NoErr;
}

QELError sSelect(IMAPProxy& session, const std::string& tag)
{
    try {
        session.UnselectMailbox();
    } catch (...) {
        // The old shadow is gone either way.
    }
    bool network = false;
    QELError err = sStep([&] { session.PreselectMailbox(); }, network);
    MailboxArgument argument;
    EResponseType reply = kIMAPResponse_Other;
    if (err == kQELError_NoErr) {
        err = QELProxyLogResult(sStep(
                                    [&] {
                                        RelayLine line(session, tag);
                                        argument = sRelayMailbox(line, true);
                                        line.EndOfLine();
                                        reply = line.Reply();
                                    },
                                    network),
                                "ProxyLib error: imap328");
    }
    if (err == kQELError_NoErr && reply == kIMAPResponse_OK && session.mailbox &&
        session.mailbox->IsUIDValiditySet())
        return sSelected(session, argument);
    try {
        session.UnselectMailbox();
    } catch (...) {
    }
    return err;
}

// RENAME and DELETE: after the server's OK the cache forgets the old name.
// As with SELECT, the client already has the server's OK, so only a
// network failure is given back.
QELError sForget(IMAPProxy& session, const MailboxArgument& argument, const char* nameLabel,
                 const char* resultLabel)
{
    bool network = false;
    std::string name;
    QELError err =
        QELProxyLogResult(sStep([&] { name = argument.Name(); }, network), nameLabel);
    if (err == kQELError_NoErr)
        err = QELProxyLogResult(sStep([&] { session.MailboxWasDeleted(name); }, network),
                                resultLabel);
    return network ? err : kQELError_NoErr;
}

QELError sRenameOrDelete(IMAPProxy& session, const std::string& tag, bool rename)
{
    MailboxArgument existing;
    EResponseType reply = kIMAPResponse_Other;
    bool network = false;
    const QELError err = QELProxyLogResult(
        sStep(
            [&] {
                RelayLine line(session, tag);
                existing = sRelayMailbox(line, true);
                // The new name is only relayed: under it the mailbox
                // starts without cached messages.
                if (rename)
                    sRelayMailbox(line, false);
                line.EndOfLine();
                reply = line.Reply();
            },
            network),
        rename ? "ProxyLib error: imap359" : "ProxyLib error: imap364");
    if (err != kQELError_NoErr || reply != kIMAPResponse_OK)
        return err;
    return rename ? sForget(session, existing, "ProxyLib error: imap360", "ProxyLib error: imap361")
                  : sForget(session, existing, "ProxyLib error: imap365",
                            "ProxyLib error: imap366");
}

std::string sTag(const u8* tag, u32 tagLength)
{
    return std::string(reinterpret_cast<const char*>(tag), tagLength);
}

} // namespace

QELError HandleSELECTCommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength)
{
    IMAPProxy* session = sSession(context, tag);
    if (session == nullptr)
        return kQELError_BadParameters;
    try {
        return sSelect(*session, sTag(tag, tagLength));
    } catch (...) {
        return CodeOfCurrentException();
    }
}

QELError HandleRENAMECommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength)
{
    IMAPProxy* session = sSession(context, tag);
    if (session == nullptr)
        return kQELError_BadParameters;
    try {
        return sRenameOrDelete(*session, sTag(tag, tagLength), true);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

QELError HandleDELETECommand(QELProxyNewIMAP4Context* context, const u8* tag, u32 tagLength)
{
    IMAPProxy* session = sSession(context, tag);
    if (session == nullptr)
        return kQELError_BadParameters;
    try {
        return sRenameOrDelete(*session, sTag(tag, tagLength), false);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

} // namespace QELProxy
