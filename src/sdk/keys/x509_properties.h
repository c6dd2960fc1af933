// Property values and validity of certificates held as key objects.
#pragma once

#include <ctime>
#include <string>

#include "sdk/keys/key_db.h"

namespace qel::sdk {

// Validity of a certificate at a time: the host's value (9001) when set;
// else 3 when the time lies inside the certificate's validity period and,
// should the database hold trust anchors (9003), the certificate chains to
// one of them for S/MIME signing (no CRLs); else 1. Caller holds the lock.
u32 X509Validity(const QELKeyDBObj* key, time_t at);

// True when the time lies outside the certificate's validity period.
bool X509ExpiredAt(const QELKeyDBObj* key, time_t at);

// The property reads for objects of a certificate; same results as the
// OpenPGP ones (kQELError_BadParameters for a property the type lacks,
// kQELError_MatchNotFound for one without value). Caller holds the lock.
QELError X509NumericValue(const QELKeyDBObj* obj, u32 property, u32& value);
QELError X509BooleanValue(const QELKeyDBObj* obj, u32 property, bool& value);
QELError X509DataValue(const QELKeyDBObj* obj, u32 property, std::string& value);
// The name QELGetPrimaryUserIDName gives: the subject CN, else the DN.
std::string X509PrimaryName(const QELKeyDBObj* key);

}  // namespace qel::sdk
