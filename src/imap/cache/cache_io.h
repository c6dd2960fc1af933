// The I/O object through which the cache's records travel to and from the
// host: the context whose handler receives the events, the user whose
// secrets name and protect the records, and the mailbox name. Its readers
// and writers are in imap_cache_io.h.
//
// Each record operation raises one cache event on the context's handler, on
// the calling thread, and throws the exception of a non-zero answer. A
// fetch's outs receive the host's copy (null and 0 when it set none), which
// the caller frees with QELFreeData.
#pragma once

#include <string>

#include "QELproxy.h"

namespace QELProxy {

class IMAPCacheUser;
class IMAPCacheMailbox;

class IMAPCacheIO {
public:
    IMAPCacheIO(QELProxyContext* context, IMAPCacheMailbox* mailbox);
    IMAPCacheIO(QELProxyContext* context, IMAPCacheUser* user, const std::string& name);
    // For the user-secret record, which has no name.
    IMAPCacheIO(QELProxyContext* context, IMAPCacheUser* user);

    QELProxyContext* Context() const noexcept { return context_; }
    IMAPCacheUser* User() const noexcept { return user_; }
    const std::string& MailboxName() const noexcept { return name_; }

    // The name the host stores the mailbox's record under: 64 lowercase
    // hexadecimal digits of a digest keyed with the user's record-name key,
    // so the name reveals neither the mailbox, the user nor the server.
    // -11489 without both secrets, without a user or without a name.
    void GetRecordName(std::string& name) const;

    void FetchUserSecret(unsigned char** data, unsigned long* length);
    void StoreUserSecret(const unsigned char* data, unsigned long length);
    void StoreRecord(const unsigned char* data, unsigned long length, unsigned int importance);
    void FetchRecord(unsigned char** data, unsigned long* length);
    void DeleteRecord();

private:
    // Raises the event and gives back the data the host set, if any.
    void Raise(QELProxyEvent& event, const char* journalLabel, unsigned char** data,
               unsigned long* length);

    QELProxyContext* context_;
    IMAPCacheUser* user_;
    std::string name_;
};

} // namespace QELProxy
