// The first key of a key database and its key-ID text, as the IM layer names
// keys to the host (key IDs are public).
#pragma once

#include "QELsdk.h"

// The first key object (type 1) of the database, or none.
QELKeyDBObj* qelFirstKeyOfKeyDB(QELKeyDB* db);

// The abbreviated key-ID text ("0x" and 16 hex digits) of a key into a
// 128-byte buffer; "" when there is no key or no ID.
void qelKeyIDText(QELKeyDBObj* key, char (&text)[128]);
