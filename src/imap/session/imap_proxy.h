// One IMAP4rev1 session of the IMAP4b proxy, between one mail client and
// one server: it reads client commands one at a time, checks them against
// the session state, turns each accepted one into a command object and runs
// it. Command objects and the response readers work on its members
// directly.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/frame/connection.h"
#include "imap/frame/proxy.h"
#include "imap/grammar/imap_kinds.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/imap_command.h"
#include "imap/session/imap_context.h"
#include "imap/session/running_command.h"
#include "imap/session/tag_generator.h"

struct QELMIMEMessage;

namespace QELProxy {

class QELProxyNewIMAP4FetchCommandInfo;
struct FetchResponseItems;
class IMAPCacheMessage;
class IMAPCacheServer;
class IMAPCacheUser;
class IMAPMailbox;
class IDSetTree;

enum EIMAPSessionState : uint32_t {
    kIMAPState_New = 0,
    kIMAPState_STARTTLSRequired = 1,
    kIMAPState_NotAuthenticated = 2,
    kIMAPState_Authenticated = 3,
    kIMAPState_Selected = 4,
    kIMAPState_Ended = 255,
};

class IMAPProxy : public Proxy {
public:
    explicit IMAPProxy(QELProxyNewIMAP4Context& context);
    ~IMAPProxy() override;

    // The whole connection; returns when it ended normally or by a network
    // failure; any other failure leaves as an exception.
    void FilterStream() override;
    // The server's greeting, TLS toward the server and the client's banner.
    void ConnectToServer();

    // Reads and classifies one client command; true when one was queued.
    bool QueueNextClientCommand();
    // Runs the oldest queued command, if any.
    void RunNextClientCommand();
    // True when `type` may run now; otherwise the client has had its BAD.
    bool CheckStateForCommand(EIMAPCommandType type, const std::string& tag);

    // Server responses. Consume: drop the parsed part of the server window
    // before each line. Blocking: wait for a whole line.
    enum ConsumeBufferOption : uint32_t { kConsumeNone = 0, kConsumeBuffer = 1 };
    enum BlockingReadOption : uint32_t { kNonBlockingRead = 0, kBlockingRead = 1 };
    std::string SendTaggedCommandToServer(bool relayTagged, EResponseType& type,
                                          const std::string& command,
                                          ConsumeBufferOption consume);
    std::string ReadUntilTaggedReply(const std::string& tag, bool relayTagged,
                                     bool cancelContinuation, EResponseType& type,
                                     QELProxyMailMatch* line, ConsumeBufferOption consume,
                                     BlockingReadOption blocking);
    void HandleUntaggedResponse(bool& relay, EResponseType& type);
    std::string HandleResponseText();
    void HandleCAPABILITYResponse();
    EResponseType Send_InternalFETCH(bool uid, const std::string& arguments);
    // The rest of an untagged "n FETCH (" line: what the mailbox shadow
    // learns from it, and whether it goes on to the client.
    void HandleFetchResponse(u32 seq, bool& forward);
    // A BODY[section] item of a FETCH response: the headers shown to the
    // host, an encrypted message decrypted and cached, a header-only answer
    // given its MIME fields back.
    void HandleFetchResponseBODYSection(u32 seq, FetchResponseItems& items, bool& forward);
    // The proxy's own FETCH response for `seq`, queued for the client; on
    // failure nothing is queued. The ranges may be null or unset.
    QELError SendDecodedFetchResponseToClient(unsigned long seq, const unsigned char* bodystructure,
                                              unsigned long bodystructureLength,
                                              const unsigned char* message,
                                              unsigned long messageLength,
                                              QELProxyMailMatch* envelope, QELProxyMailMatch* flags,
                                              QELProxyMailMatch* internalDate, unsigned long size);
    // Stores a decrypted message with its BODYSTRUCTURE under `uid` in the
    // selected mailbox's cache and returns the entry.
    std::shared_ptr<IMAPCacheMessage> CacheMessage(unsigned long uid, QELIOVec& message);
    // The MessageHeaders event (0x207) for a message or header from the
    // server; the host's -12569 is ignored, another answer thrown.
    void SendMessageHeadersEvent(QELMIMEMessage* message);
    void WaitForData(bool& clientReadable, bool& serverReadable);
    // After a command failed while one of the proxy's own commands still
    // waits for its tagged reply: reads up to that reply, relaying nothing.
    // False (the session has ended) when that fails.
    bool DrainOutstandingReply();

    // The server connection and login.
    void Send_Banner(const std::string& banner, const std::string& greeting);
    void StartTLS();
    EResponseType Send_STARTTLS();
    EResponseType Send_CAPABILITY();
    void AuthenticationComplete(unsigned char mechanism,
                                const QELProxyIMAP4AuthenticationData& data);
    void Authenticated(unsigned char mechanism, const QELProxyIMAP4AuthenticationData& data);
    void NotAuthenticated();
    void RequestOvidCookie();

    // The selected-mailbox hooks of the command objects.
    void PreselectMailbox();
    void SelectMailbox();
    void UnselectMailbox();
    IMAPMailbox& GetMailbox();
    void UpdateShadowMailbox();
    void MailboxWasDeleted(const std::string& name);

    // The extra SEARCH criteria: replaced under the context's write lock,
    // copied under its read lock.
    void SetExtraSearchCriteria(std::string_view criteria);
    std::string ExtraSearchCriteria() const;

    // Reads the rest of the current client command line and drops it, with
    // the bytes of every non-synchronising literal it announces. False when
    // a literal's count cannot be honoured: the session has then ended.
    bool DiscardRestOfCommandLine();

    // The grammar's steps over server lines, on this session's server side.
    bool MatchResponseTag(std::string& tag) { return QELProxy::MatchResponseTag(server, tag); }
    EResponseType MatchResponseType(u32& count, u32& messageNumber)
    {
        return QELProxy::MatchResponseType(server, count, messageNumber);
    }
    EResponseType MatchResponseStatus() { return QELProxy::MatchResponseStatus(server); }
    bool MatchParenOrSpace(u8& c) { return QELProxy::MatchParenOrSpace(server, c); }
    void MatchFetchCommandAttribute(u32& attribute, u32& suffix, bool& structure)
    {
        QELProxy::MatchFetchCommandAttribute(server, attribute, suffix, structure);
    }
    bool MatchSearchResponse(std::vector<u32>* numbers, std::string* text)
    {
        return QELProxy::MatchSearchResponse(server, numbers, text);
    }
    bool MatchToEndOfLine(std::string& rest) { return QELProxy::MatchToEndOfLine(server, rest); }

    QELProxyNewIMAP4Context& context;
    IMAPServerConnection server;
    IMAPClientConnection client;
    uint32_t state = kIMAPState_New;
    std::deque<std::shared_ptr<IMAPCommand>> commands;
    QELProxyMailContext* mailContext;
    IMAPTagGenerator tagGenerator;
    IMAPCacheServer* cacheServer = nullptr;
    IMAPCacheUser* cacheUser = nullptr;
    // Owned; the shadow of the selected (or about to be selected) mailbox.
    std::shared_ptr<IMAPMailbox> mailbox;
    uint8_t serverHasSTARTTLS = 0;
    uint8_t serverHasAuthPLAIN = 0;
    uint8_t serverHasAuthLOGIN = 0;
    uint8_t serverHasAuthCRAMMD5 = 0;
    uint8_t serverHasAuthNTLM = 0;
    uint8_t serverHasAuthMSN = 0;
    uint8_t serverHasIDLE = 0;
    uint8_t processingOff = 0;
    uint32_t existsCount = 0;
    uint8_t existsSeen = 0;
    uint8_t relaySEARCHResponses = 0;
    uint8_t collectSEARCHResults = 0;
    std::vector<uint32_t> searchResults;
    uint8_t internalFETCHRunning = 0;
    QELProxyNewIMAP4FetchCommandInfo* currentFetch = nullptr;
    std::shared_ptr<IDSetTree> currentFetchSet;
    // Set while the FETCH path's command asks the whole message: only a
    // response carrying BODY[] (and the UID) then answers a member of the
    // current FETCH set, never an unsolicited flag update.
    bool currentFetchNeedsSection = false;
    // The tag of the proxy's own command whose tagged reply is not read yet.
    std::string outstandingTag;
    // Set while the greeting is read: an unknown kind is then not read on.
    bool readingGreeting = false;
    // Where the server line being read starts in the server window, and
    // whether a long stretch of it was already passed on in pieces (nothing
    // of it is then left for the reader to relay).
    uint64_t serverLineStart = 0;
    bool serverLineInPieces = false;
    // Ends the session for a reason the host gets as the filter result (the
    // first reason given stays).
    void EndSession(QELError reason) noexcept
    {
        state = kIMAPState_Ended;
        if (endReason == kQELError_NoErr)
            endReason = reason;
    }
    QELError endReason = kQELError_NoErr;
    // The cache user key of the login (the identity the server checked).
    std::string cacheUserKey;
    // The client command that runs now.
    RunningCommand running;

    // The syntax refusal of a command's arguments: the rest of the line read
    // and logged (credentials withheld), the BAD after the back-off, and the
    // bytes of the literals the line announced dropped. False when such a
    // literal cannot be skipped (the session has then ended).
    bool RefuseParameters(const std::string& tag, uint64_t lineStart);

private:
    // The BAD reply: back-off, tag + text, flush.
    void SendBAD(const std::string& tag, const char* text);
    // Refusals of the command reader, with their log line and the literal
    // bytes that the refused line announced.
    bool RefuseUnrecognized(uint64_t lineStart);
    void LogRefused(const std::string& tag, std::string_view word, uint64_t lineStart);
    bool RaiseAuthenticationRequired();
    // Give back the cache nodes a login acquired (nothing when none is held).
    void ReleaseCacheUser();
    void ReleaseCacheServer();
    // Drops the bytes of the non-synchronising literals that end `line` (a
    // line read from the client, CRLF included) and its continuations.
    bool DropAnnouncedLiterals(std::string_view line);

    // Guarded by the context's reader/writer lock.
    std::string extraSearchCriteria_;
};

} // namespace QELProxy
