// Candidate addresses of a key's user IDs.
#include "mail/address/key_addresses.h"

#include <memory>

namespace {

struct DataDeleter {
    void operator()(void* data) const { QELFreeData(data); }
};

} // namespace

QELKeyIter* QELMailNewPrimaryKeyIterInt(QELKeyDBObj* key)
{
    QELKeyDBObj* primary = QELPeekKeyDBObjKey(key);
    if (primary == nullptr)
        primary = key;
    QELKeySet* set = nullptr;
    if (QELNewOneKeySet(primary, &set) != 0)
        return nullptr;
    QELKeyIter* iter = nullptr;
    const QELError error = QELNewKeyIterFromKeySet(set, &iter);
    QELFreeKeySet(set);  // the iterator walks a snapshot of its own
    return error ? nullptr : iter;
}

QELError QELMailGetUserIDAddressesInt(QELKeyIter* iter, QELKeyDBObj* userID, u8 smime,
                                      std::vector<std::string>& addresses)
{
    addresses.clear();
    if (smime) {
        QELKeyDBObj* certificate = nullptr;
        const QELError error = QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Signature, &certificate);
        if (error == kQELError_EndOfIteration)
            return 0;
        return error ? error : QELMailGetCertificateAddressesInt(certificate, addresses);
    }
    void* data = nullptr;
    u32 length = 0;
    const QELError error =
        QELGetKeyDBObjAllocatedDataProperty(userID, kQELKeyProperty_EmailAddress, &data, &length);
    std::unique_ptr<void, DataDeleter> owned(data);
    if (error == kQELError_MatchNotFound)
        return 0;
    if (error)
        return error;
    const char* text = static_cast<const char*>(data);
    size_t size = 0;
    while (size < length && text[size] != 0)
        ++size;
    if (size > 0)
        addresses.emplace_back(text, size);
    return 0;
}

void QELMailForEachKeyAddressInt(QELKeyDBObj* key, u8 smime,
                                 const std::function<bool(QELKeyDBObj* userID, const std::string& address)>& visit)
{
    std::unique_ptr<QELKeyIter, QELMailKeyIterDeleter> iter(QELMailNewPrimaryKeyIterInt(key));
    if (!iter)
        return;
    std::vector<std::string> candidates;
    QELKeyDBObj* primary = nullptr;
    while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_Key, &primary) == 0) {
        QELKeyDBObj* userID = nullptr;
        while (QELKeyIterNextKeyDBObj(iter.get(), kQELKeyDBObjType_UserID, &userID) == 0) {
            if (QELMailGetUserIDAddressesInt(iter.get(), userID, smime, candidates) != 0)
                return;
            for (const std::string& candidate : candidates) {
                if (visit(userID, candidate))
                    return;
            }
        }
    }
}
