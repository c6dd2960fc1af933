// FETCH and UID FETCH: the request read when the command is made, and the
// refusals the run answers without the server.
#include "imap/fetch/fetch_command.h"

#include "core/log/logging.h"
#include "imap/fetch/fetch_number.h"
#include "imap/fetch/fetch_shadow_view.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

namespace {

constexpr const char* kWhere = "IMAPFetchCommand";

void sAppendQuoted(std::string& out, std::string_view value)
{
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

IMAPCommand* sMakeFetchCommand(IMAPProxy& proxy, EIMAPCommandType type, const std::string& tag)
{
    return new IMAPFetchCommand(proxy, type, tag);
}

const struct Registration {
    Registration() { SetFetchCommandMaker(&sMakeFetchCommand); }
} sRegistration;

} // namespace

std::string FetchArgumentsForServer(std::string_view request)
{
    std::string out;
    out.reserve(request.size());
    size_t from = 0;
    for (;;) {
        const size_t crlf = request.find("\r\n", from);
        if (crlf == std::string_view::npos || crlf + 2 == request.size()) {
            out.append(request.substr(from));
            return out;
        }
        // Any other CRLF ends a literal's announcement "{n}".
        const size_t open = request.rfind('{', crlf);
        if (open == std::string_view::npos || open < from || request[crlf - 1] != '}')
            QEL_THROW(kWhere, kQELError_BadParameters);
        size_t used = 0;
        const std::string_view digits = request.substr(open + 1, crlf - 1 - (open + 1));
        const u32 count = ParseUInt32Prefix(reinterpret_cast<const unsigned char*>(digits.data()),
                                            digits.size(), &used);
        const size_t data = crlf + 2;
        if (used == 0 || used != digits.size() || count > request.size() - data)
            QEL_THROW(kWhere, kQELError_BadParameters);
        out.append(request.substr(from, open - from));
        sAppendQuoted(out, request.substr(data, count));
        from = data + count;
    }
}

IMAPFetchCommand::IMAPFetchCommand(IMAPProxy& proxy, EIMAPCommandType type,
                                   const std::string& tag)
    : IMAPCommand(type, tag), uid(type == kIMAPCommand_UID_FETCH)
{
    ShadowFetchMailboxView mailbox(proxy);
    FetchRequestBytes read;
    QELProxyContext* header = &proxy.mailContext->header;
    try {
        info = std::make_unique<QELProxyNewIMAP4FetchCommandInfo>(proxy.context, mailbox, uid,
                                                                  &read);
    } catch (const QELMatchNotFoundException&) {
        // With its line read through, the command reader's refusal would
        // read the client's next line as this one's rest: answered here.
        if (!read.lineEnded || proxy.state == kIMAPState_Ended)
            throw;
        _qelProxyLogDebug(header, "unrecognized command parameters: %b", read.bytes.data(),
                          static_cast<u32>(read.bytes.size()));
        refusal_ = Refusal::Syntax;
        return;
    } catch (const QELException& e) {
        // Only the client's literal was refused, before its continuation:
        // a conforming client sends nothing more and waits for the answer.
        if (e.code() != kQELError_BufferTooSmall || !read.lineEnded ||
            proxy.state == kIMAPState_Ended)
            throw;
        _qelProxyLogDebug(header, "FETCH literal too large (tag %s)", tag.c_str());
        refusal_ = Refusal::TooBig;
        return;
    }
    arguments_ = FetchArgumentsForServer(read.bytes);
}

void IMAPFetchCommand::Run(IMAPProxy& proxy)
{
    switch (refusal_) {
    case Refusal::None:
        return Execute(proxy);
    case Refusal::Syntax:
        proxy.client.DelayBADResponse();
        return Answer(proxy, " BAD Syntax error in parameters or arguments\r\n");
    case Refusal::TooBig:
        return Answer(proxy, " NO [TOOBIG] Literal too large\r\n");
    }
}

void IMAPFetchCommand::Answer(IMAPProxy& proxy, const char* text)
{
    // Marked first: should the reply fail, nothing else is sent for this tag.
    proxy.running.answered = true;
    proxy.running.lineDone = true;
    proxy.client.Send(tag + text);
    proxy.client.Flush();
}

} // namespace QELProxy
