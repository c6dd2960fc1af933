// The exception family through which every error travels inside the IMAP4b
// proxy and its cache. Each QELError code maps to exactly one class, so that
// callers can act on the type (a network failure ends the session, a failed
// match is answered with BAD) and the C boundary turns it back into its code.
#pragma once

#include <exception>
#include <string>

#include "QELproxy.h"

namespace QELProxy {

class Exception : public std::exception {
public:
    // `where` names the throwing operation; the location reads "where:line".
    Exception(const char* where, int line, const std::string& message);

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& loc() const noexcept { return location_; }
    // Appends a line feed and "where:line" to the location.
    void AddTrace(const char* where, int line);

private:
    std::string message_;
    std::string location_;
};

class QELException : public Exception {
public:
    QELException(const char* where, int line, QELError code, const std::string& message)
        : Exception(where, line, message), code_(code)
    {
    }
    QELError code() const noexcept { return code_; }

    // Throws the class that `code` maps to; never returns.
    [[noreturn]] static void Throw(const char* where, int line, int code,
                                   const std::string& message);
    // Nothing for 0; otherwise Throw with GetStringForError's text.
    static void ThrowIfIsQELErrorFunc(const char* where, int line, int code);
    // "QEL Error <code>."
    static std::string GetStringForError(int code);

private:
    QELError code_;
};

#define QEL_IMAP_EXCEPTION(Name, Base)                                                   \
    class Name : public Base {                                                           \
    public:                                                                              \
        using Base::Base;                                                                \
    }

QEL_IMAP_EXCEPTION(QELOutOfMemoryException, QELException);
QEL_IMAP_EXCEPTION(QELUserAbortException, QELException);
QEL_IMAP_EXCEPTION(QELMatchNotFoundException, QELException);
QEL_IMAP_EXCEPTION(QELNetworkException, QELException);
QEL_IMAP_EXCEPTION(QELReadFailedException, QELNetworkException);
QEL_IMAP_EXCEPTION(QELWriteFailedException, QELNetworkException);
QEL_IMAP_EXCEPTION(QELNotConnectedException, QELNetworkException);
QEL_IMAP_EXCEPTION(QELSocketsNotConnectedException, QELNetworkException);
QEL_IMAP_EXCEPTION(QELSocketsTimedOutException, QELNetworkException);

#undef QEL_IMAP_EXCEPTION

} // namespace QELProxy

// The usual forms: the source line of the check goes into the location.
#define QEL_THROW_IF_ERROR(where, expr)                                                  \
    ::QELProxy::QELException::ThrowIfIsQELErrorFunc((where), __LINE__, (expr))
#define QEL_THROW(where, code)                                                           \
    ::QELProxy::QELException::Throw((where), __LINE__, (code),                         \
                                    ::QELProxy::QELException::GetStringForError(code))
