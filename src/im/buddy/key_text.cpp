// First keys and key-ID texts.
#include "im/buddy/key_text.h"

QELKeyDBObj* qelFirstKeyOfKeyDB(QELKeyDB* db)
{
    QELKeyIter* iter = nullptr;
    if (db == nullptr || QELNewKeyIterFromKeyDB(db, &iter) != kQELError_NoErr)
        return nullptr;
    QELKeyDBObj* key = nullptr;
    if (QELKeyIterNextKeyDBObj(iter, kQELKeyDBObjType_Key, &key) != kQELError_NoErr)
        key = nullptr;
    QELFreeKeyIter(iter); // the object belongs to its database
    return key;
}

void qelKeyIDText(QELKeyDBObj* key, char (&text)[128])
{
    text[0] = '\0';
    QELKeyID id{};
    if (key == nullptr || QELGetKeyID(key, &id) != kQELError_NoErr ||
        QELGetKeyIDString(&id, 1, text, sizeof text) != kQELError_NoErr)
        text[0] = '\0';
}
