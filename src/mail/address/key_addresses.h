// The e-mail addresses a key offers for matching a sender, user ID by user
// ID, walked through the crypto layer's key iterators.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <functional>
#include <string>
#include <vector>

// Owns a key iterator.
struct QELMailKeyIterDeleter {
    void operator()(QELKeyIter* iter) const { QELFreeKeyIter(iter); }
};

// An iterator over the one primary key of `key` (its own primary when it is
// a subkey or user ID); null on failure.
QELKeyIter* QELMailNewPrimaryKeyIterInt(QELKeyDBObj* key);

// The candidate addresses of the user ID the iterator stands on: for
// S/MIME the printable addresses of its first signature (the certificate;
// a user ID without one has none), otherwise its e-mail property. A user ID
// without an address gives an empty list and success; other failures of the
// crypto layer are returned.
QELError QELMailGetUserIDAddressesInt(QELKeyIter* iter, QELKeyDBObj* userID, u8 smime,
                                      std::vector<std::string>& addresses);

// Calls `visit(userID, address)` for every candidate address of the user
// IDs of the primary key of `key`, in the crypto layer's order, until it
// returns true. Failures of the crypto layer end the walk quietly. May
// throw std::bad_alloc: callers run it under Guard.
void QELMailForEachKeyAddressInt(QELKeyDBObj* key, u8 smime,
                                 const std::function<bool(QELKeyDBObj* userID, const std::string& address)>& visit);

// The printable e-mail addresses of a certificate (a user ID's signature
// object). Kept apart: it is the one call that depends on the crypto
// layer's X.509 support.
QELError QELMailGetCertificateAddressesInt(QELKeyDBObj* certificate,
                                           std::vector<std::string>& addresses);
