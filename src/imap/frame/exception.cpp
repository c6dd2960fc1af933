#include "imap/frame/exception.h"

#include "core/result_codes.h"

namespace QELProxy {

Exception::Exception(const char* where, int line, const std::string& message)
    : message_(message), location_(std::string(where ? where : "") + ":" + std::to_string(line))
{
}

void Exception::AddTrace(const char* where, int line)
{
    location_ += '\n';
    location_ += where ? where : "";
    location_ += ':';
    location_ += std::to_string(line);
}

namespace {

template <class E>
[[noreturn]] void sThrow(const char* where, int line, int code, const std::string& message)
{
    throw E(where, line, code, message);
}

} // namespace

void QELException::Throw(const char* where, int line, int code, const std::string& message)
{
    switch (code) {
    case -11999: sThrow<QELOutOfMemoryException>(where, line, code, message);
    case -11987: sThrow<QELUserAbortException>(where, line, code, message);
    case -11974: sThrow<QELMatchNotFoundException>(where, line, code, message);
    case -11990: sThrow<QELReadFailedException>(where, line, code, message);
    case -11989: sThrow<QELWriteFailedException>(where, line, code, message);
    case -11969: sThrow<QELNotConnectedException>(where, line, code, message);
    case -11097: sThrow<QELSocketsNotConnectedException>(where, line, code, message);
    case -11086: sThrow<QELSocketsTimedOutException>(where, line, code, message);
    default: break;
    }
    if (IsQELNetworkError(code))
        sThrow<QELNetworkException>(where, line, code, message);
    sThrow<QELException>(where, line, code, message);
}

void QELException::ThrowIfIsQELErrorFunc(const char* where, int line, int code)
{
    if (code != 0)
        Throw(where, line, code, GetStringForError(code));
}

std::string QELException::GetStringForError(int code)
{
    return "QEL Error " + std::to_string(code) + ".";
}

} // namespace QELProxy
