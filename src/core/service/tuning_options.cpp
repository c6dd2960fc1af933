#include "core/service/tuning_options.h"

#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>

#include "QELproxy.h"
#include "core/journal/journal_link.h"
#include "core/log/logging.h"
#include "core/service/service_registry.h"
#include "core/text/option_string.h"
#include "core/text/string_utils.h"
#include "core/entry_guard.h"

QELProxyEsotericOptions gQELProxyEsotericOptions{};

const char kQELProxyDefaultEsotericOptions[] =
    "uid-clump=50; expensive-fetch-clump=52; passthrough-fetch-clump=3033; search-clump-msg=45; "
    "search-clump-bytes=20000000; msg-size-guess=32000; body-search=1; header-search=1; "
    "search-encoded=1; prefetch-sizes=1; header-query=''; imap-folder-ignore=''; "
    "preserve-encoded=0; store-and-proxy-delay=47; new-imap=1; max-buffer-resize=65536; "
    "search-uids=1; imap-latency=65; less-regex=1; ignore-smtp-errors=0; smtp-keep-alive=42; "
    "disable-idle=0; ";

namespace {

// Keys in slot order.
constexpr const char* kOptionKeys[kQELProxyEsotericOptionCount] = {
    "uid-clump",          "expensive-fetch-clump", "passthrough-fetch-clump",
    "search-clump-msg",   "search-clump-bytes",    "msg-size-guess",
    "body-search",        "header-search",         "search-encoded",
    "prefetch-sizes",     "store-and-proxy-delay", "header-query",
    "imap-folder-ignore", "new-imap",              "max-buffer-resize",
    "search-uids",        "imap-latency",          "less-regex",
    "ignore-smtp-errors", "smtp-keep-alive",       "disable-idle",
};

// The values the journal records, in this order.
constexpr QELProxyEsotericOption kJournaledOptions[] = {
    kQELProxyOption_UidClump,           kQELProxyOption_ExpensiveFetchClump,
    kQELProxyOption_PassthroughFetchClump, kQELProxyOption_SearchClumpMsg,
    kQELProxyOption_SearchClumpBytes,   kQELProxyOption_BodySearch,
    kQELProxyOption_MsgSizeGuess,       kQELProxyOption_SearchEncoded,
    kQELProxyOption_PrefetchSizes,      kQELProxyOption_HeaderSearch,
    kQELProxyOption_StoreAndProxyDelay, kQELProxyOption_NewIMAP,
    kQELProxyOption_SearchUIDs,         kQELProxyOption_IgnoreSMTPErrors,
    kQELProxyOption_SMTPKeepAlive,      kQELProxyOption_LessRegex,
    kQELProxyOption_IMAPLatency,
};

constexpr i32 kMinBufferResize = 4096;
constexpr i32 kMaxBufferResize = 1073741824;

QELProxySharedText* sTextSlot(QELProxyEsotericOption slot)
{
    switch (slot) {
    case kQELProxyOption_HeaderQuery: return &gQELProxyEsotericOptions.headerQuery;
    case kQELProxyOption_IMAPFolderIgnore: return &gQELProxyEsotericOptions.imapFolderIgnore;
    default: return nullptr;
    }
}

int sFindKey(const char* key)
{
    for (u32 slot = 0; slot < kQELProxyEsotericOptionCount; ++slot) {
        if (StrCaseEqual(key, kOptionKeys[slot]))
            return static_cast<int>(slot);
    }
    return -1;
}

// A text value: the characters after an opening quote up to the next quote
// or the end; none without the opening quote. Texts end up inside IMAP
// commands, so one holding a line break is refused.
void sSetTextOption(QELProxyEsotericOption slot, const char* value)
{
    QELProxySharedText& text = *sTextSlot(slot);
    text.Store(nullptr);
    if (value[0] != '\'')
        return;
    std::string_view quoted(value + 1);
    quoted = quoted.substr(0, quoted.find('\''));
    if (quoted.find_first_of("\r\n") != std::string_view::npos) {
        _qelProxyLogCritical(nullptr, "ignoring %s: the value holds a line break",
                             kOptionKeys[slot]);
        return;
    }
    text.Store(std::make_shared<const std::string>(quoted));
}

void sCheckBufferResize()
{
    std::atomic<i32>& slot = gQELProxyEsotericOptions.numbers[kQELProxyOption_MaxBufferResize];
    const i32 value = slot.load(std::memory_order_relaxed);
    if (value < kMinBufferResize || value > kMaxBufferResize)
        slot.store(0, std::memory_order_relaxed);
}

// One entry "key=value" (key without leading white space).
void sApplyEntry(const char* key, const char* value, void*)
{
    const int found = sFindKey(key);
    if (found < 0)
        return; // the mail library's keys and unknown ones
    const auto slot = static_cast<QELProxyEsotericOption>(found);
    if (sTextSlot(slot) != nullptr) {
        sSetTextOption(slot, value);
        return;
    }
    gQELProxyEsotericOptions.numbers[slot].store(QELProxyOptionNumber(value), std::memory_order_relaxed);
    sCheckBufferResize();
}

void sJournalOptions()
{
    if (!QELProxyJournalLoaded())
        return;
    const u64 node = QELProxyJournalNewNode(QELProxyJournalCurrent(), "proxy-options");
    for (QELProxyEsotericOption slot : kJournaledOptions)
        QELProxyJournalSetInteger(node, kOptionKeys[slot], QELProxyGetEsotericOption(slot));
    QELProxyJournalEndNode(node);
}

} // namespace

i32 QELProxyGetEsotericOption(QELProxyEsotericOption slot)
{
    return slot < kQELProxyEsotericOptionCount
               ? gQELProxyEsotericOptions.numbers[slot].load(std::memory_order_relaxed)
               : 0;
}

QELProxyOptionText QELProxyGetEsotericText(QELProxyEsotericOption slot)
{
    QELProxySharedText* text = sTextSlot(slot);
    return text != nullptr ? text->Load() : nullptr;
}

void QELProxyResetEsotericTexts()
{
    gQELProxyEsotericOptions.headerQuery.Store(nullptr);
    gQELProxyEsotericOptions.imapFolderIgnore.Store(nullptr);
}

static QELError sLibSetEsotericOptions(const char* options)
{
    if (options == nullptr)
        return kQELError_OutOfMemory;
    std::string copy;
    try {
        copy.assign(options);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    const QELError err = QELProxyMailOptionParserCall(options);
    if (err != kQELError_NoErr)
        return err;

    QELProxyVisitOptionEntries(copy.data(), sApplyEntry, nullptr);
    sJournalOptions();
    return kQELError_NoErr;
}

QELError QELProxyLibSetEsotericOptions(const char* options)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sLibSetEsotericOptions(options); });
}

std::string QELProxyProxysetCommand(u32 argumentCount, const char* value)
{
    if (argumentCount != 1)
        return {};
    return QELProxyLibSetEsotericOptions(value) == kQELError_NoErr
               ? "ProxyLib options set OK.\r\n"
               : "Error setting ProxyLib options.\r\n";
}
