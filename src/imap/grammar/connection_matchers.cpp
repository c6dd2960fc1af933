// The connection views' matchers: the hand-coded scans bound to the view's
// read window, and the one that waits for a whole line.
#include "imap/frame/connection.h"
#include "imap/frame/exception.h"
#include "imap/grammar/cursor_matchers.h"
#include "mailproxy/common/mail_line_reader.h"

namespace QELProxy {

bool ProxiedConnection::MatchStrI(const char* s)
{
    return cursor::MatchStrI(*ReadBuffer(), s);
}

bool ProxiedConnection::MatchAnyUInt32(unsigned int& value)
{
    u32 read = 0;
    if (!cursor::MatchAnyUInt32(*ReadBuffer(), read))
        return false;
    value = read;
    return true;
}

bool IMAPConnection::MatchCommandTag(std::string& tag)
{
    return cursor::MatchCommandTag(*ReadBuffer(), tag);
}

bool IMAPConnection::MatchLiteral(QELProxyMailMatch& match)
{
    return cursor::MatchLiteral(*ReadBuffer(), match);
}

bool IMAPConnection::MatchNString(QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    return cursor::MatchNString(*ReadBuffer(), match, quoted, literal);
}

bool IMAPConnection::MatchSpaceNString(QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    return cursor::MatchSpaceNString(*ReadBuffer(), match, quoted, literal);
}

bool IMAPConnection::MatchAString(QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    return cursor::MatchAString(*ReadBuffer(), match, quoted, literal);
}

bool IMAPConnection::MatchSpaceAString(QELProxyMailMatch& match, bool& quoted, bool& literal)
{
    return cursor::MatchSpaceAString(*ReadBuffer(), match, quoted, literal);
}

bool IMAPConnection::MatchDateTime(QELProxyMailMatch& match)
{
    return cursor::MatchDateTime(*ReadBuffer(), match);
}

bool IMAPConnection::MatchSpaceDateTime(QELProxyMailMatch& match)
{
    return cursor::MatchSpaceDateTime(*ReadBuffer(), match);
}

bool IMAPConnection::MatchFlagList(QELProxyMailMatch& match)
{
    return cursor::MatchFlagList(*ReadBuffer(), match);
}

bool IMAPConnection::MatchSpaceFlagList(QELProxyMailMatch& match)
{
    return cursor::MatchSpaceFlagList(*ReadBuffer(), match);
}

bool IMAPConnection::MatchBalancedParens(QELProxyMailMatch& match)
{
    return cursor::MatchBalancedParens(*ReadBuffer(), match);
}

void IMAPConnection::BufferLine()
{
    QELProxyMailMatch line{};
    QEL_THROW_IF_ERROR("BufferLine",
                       QELProxyMailReadLine(&MailContext(), ReadSide(), &line, 0, 1));
}

} // namespace QELProxy
