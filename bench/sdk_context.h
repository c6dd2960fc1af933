// The one crypto-layer context that every case of a benchmark program
// shares, made on first use and kept for the program's life, and the first
// key of a database.
#pragma once

#include "QELsdk.h"

namespace qelbench {

inline QELContext* Context()
{
    static QELContext* context = [] {
        QELContext* made = nullptr;
        QELNewContext(kQELAPIVersion, &made);
        return made;
    }();
    return context;
}

inline QELKeyDBObj* FirstKey(QELKeyDB* db)
{
    QELKeyIter* iter = nullptr;
    QELKeyDBObj* key = nullptr;
    QELNewKeyIterFromKeyDB(db, &iter);
    QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key);
    QELFreeKeyIter(iter);
    return key;
}

} // namespace qelbench
