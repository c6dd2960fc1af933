// Reading and forwarding a relayed command's line.
#include "imap/commands/relay_line.h"

#include "imap/frame/exception.h"
#include "imap/session/client_relay.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"

namespace QELProxy {

namespace {

constexpr u8 kClientSide = kQELProxyDirection_FromClient;

QELError sMatchSpec(IMAPProxy& session, const QELRegEx& regex, const std::string& spec,
                    MatchGroups& out)
{
    for (QELProxyMailMatch& m : out)
        m = QELProxyMailMatch{-1, -1, 0, nullptr};
    return QELProxyMailMatchReadLine(session.mailContext, kClientSide, &regex, 0, spec.c_str(),
                                     &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                     &out[6], &out[7]);
}

QELError sMatch(IMAPProxy& session, const QELRegEx& regex, std::initializer_list<u32> groups,
                MatchGroups& out)
{
    if (groups.size() > out.size())
        return kQELError_BadParameters;
    std::string spec;
    for (const u32 group : groups)
        spec += "%" + std::to_string(group) + "m";
    return sMatchSpec(session, regex, spec, out);
}

} // namespace

MatchGroups RelayLine::Match(const QELRegEx& regex, std::initializer_list<u32> groups)
{
    MatchGroups out{};
    QEL_THROW_IF_ERROR("RelayLine::Match", sMatch(session_, regex, groups, out));
    return out;
}

MatchGroups RelayLine::MatchKind(const QELRegEx& regex, u32 from)
{
    MatchGroups out{};
    QEL_THROW_IF_ERROR("RelayLine::MatchKind",
                       sMatchSpec(session_, regex, "%0m%" + std::to_string(from) + "i", out));
    return out;
}

bool RelayLine::TryMatch(const QELRegEx& regex, std::initializer_list<u32> groups,
                         MatchGroups& out)
{
    const QELError err = sMatch(session_, regex, groups, out);
    if (err == kQELError_MatchNotFound)
        return false;
    QEL_THROW_IF_ERROR("RelayLine::TryMatch", err);
    return true;
}

void RelayLine::ForwardThrough(const QELProxyMailMatch& m, bool flush)
{
    if (!TookPart(m))
        return;
    QEL_THROW_IF_ERROR("RelayLine::ForwardThrough",
                       ForwardClientBytes(session_, 0, static_cast<uint64_t>(m.end), flush));
}

void RelayLine::Forward(const QELProxyMailMatch& m, bool flush)
{
    if (!TookPart(m))
        return;
    QEL_THROW_IF_ERROR("RelayLine::Forward",
                       ForwardClientBytes(session_, static_cast<uint64_t>(m.start),
                                          static_cast<uint64_t>(m.end), flush));
}

QELProxyMailMatch RelayLine::Literal(const QELProxyMailMatch& header)
{
    QELProxyMailMatch data{-1, -1, 0, nullptr};
    if (!TookPart(header))
        return data;
    QEL_THROW_IF_ERROR("RelayLine::Literal",
                       RelayClientLiteral(session_, tag_, header, true, &data));
    return data;
}

void RelayLine::EndOfLine()
{
    const MatchGroups end = Match(gQELProxyMailEndOfLineRegEx, {0});
    session_.running.lineDone = true;
    Forward(end[0], true);
    session_.running.sentWhole = true;
}

EResponseType RelayLine::Reply()
{
    EResponseType type = kIMAPResponse_Other;
    QEL_THROW_IF_ERROR("RelayLine::Reply",
                       RelayTaggedReply(session_, tag_, true, true, &type, nullptr));
    return type;
}

} // namespace QELProxy
