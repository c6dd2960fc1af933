// The process-wide tuning options ("esoteric options"): 21 slots set from one
// option string "key=value; key=value; ...". Numbers are read and written
// without a lock. The two text slots are published as immutable shared
// values: a reader keeps the text it took alive however often the slot is
// replaced or reset meanwhile.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "QELtypes.h"

enum QELProxyEsotericOption : u8 {
    kQELProxyOption_UidClump = 0,
    kQELProxyOption_ExpensiveFetchClump = 1,
    kQELProxyOption_PassthroughFetchClump = 2,
    kQELProxyOption_SearchClumpMsg = 3,
    kQELProxyOption_SearchClumpBytes = 4,
    kQELProxyOption_MsgSizeGuess = 5,
    kQELProxyOption_BodySearch = 6,
    kQELProxyOption_HeaderSearch = 7,
    kQELProxyOption_SearchEncoded = 8,
    kQELProxyOption_PrefetchSizes = 9,
    kQELProxyOption_StoreAndProxyDelay = 10,
    kQELProxyOption_HeaderQuery = 11,      // text
    kQELProxyOption_IMAPFolderIgnore = 12, // text
    kQELProxyOption_NewIMAP = 13,
    kQELProxyOption_MaxBufferResize = 14,
    kQELProxyOption_SearchUIDs = 15,
    kQELProxyOption_IMAPLatency = 16,
    kQELProxyOption_LessRegex = 17,
    kQELProxyOption_IgnoreSMTPErrors = 18,
    kQELProxyOption_SMTPKeepAlive = 19,
    kQELProxyOption_DisableIdle = 20,
};
constexpr u32 kQELProxyEsotericOptionCount = 21;

// A text option's value; null means none. Empty and none both mean "not set".
using QELProxyOptionText = std::shared_ptr<const std::string>;

// A text slot. Taking and replacing the value are atomic with respect to each
// other (a tiny lock held only for the pointer copy); a replaced value is
// released outside it, by whoever drops the last reference.
class QELProxySharedText {
public:
    QELProxyOptionText Load() const
    {
        std::lock_guard lock(fMutex);
        return fValue;
    }
    void Store(QELProxyOptionText value)
    {
        {
            std::lock_guard lock(fMutex);
            fValue.swap(value);
        }
    }

private:
    mutable std::mutex fMutex;
    QELProxyOptionText fValue;
};

struct QELProxyEsotericOptions {
    std::atomic<i32> numbers[kQELProxyEsotericOptionCount]; // text slots stay 0
    QELProxySharedText headerQuery;
    QELProxySharedText imapFolderIgnore;
};
extern QELProxyEsotericOptions gQELProxyEsotericOptions;

// The string the first initialisation applies.
extern const char kQELProxyDefaultEsotericOptions[];

// The value of a number slot (0 for a text slot).
i32 QELProxyGetEsotericOption(QELProxyEsotericOption slot);
// A snapshot of a text slot (null for none, and for a number slot).
QELProxyOptionText QELProxyGetEsotericText(QELProxyEsotericOption slot);

// Sets both text options to none (every library cleanup does).
void QELProxyResetEsotericTexts();

// The "proxyset" console command: applies the one argument's value and
// returns the text for the console ("" unless exactly one argument).
std::string QELProxyProxysetCommand(u32 argumentCount, const char* value);
