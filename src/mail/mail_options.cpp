// The mail library's switches, their parser, and its registration with the
// core's option setter.
#include "mail/mail_options.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/service/service_registry.h"
#include "core/text/option_string.h"

#include <strings.h>

#include <exception>
#include <string>

std::atomic<i32> gQELMailDeleteMalformedHeaders{1};
std::atomic<i32> gQELMailPreserveEncoded{0};
std::atomic<i32> gQELMailPreservePartNames{0};

namespace {

struct Switch {
    const char* key;
    std::atomic<i32>* value;
};

const Switch kSwitches[] = {
    {"delete-malformed-headers", &gQELMailDeleteMalformedHeaders},
    {"preserve-encoded", &gQELMailPreserveEncoded},
    {"preserve-part-names", &gQELMailPreservePartNames},
};

void sApplyEntry(const char* key, const char* value, void*)
{
    for (const Switch& option : kSwitches) {
        if (strcasecmp(key, option.key) == 0)
            option.value->store(QELProxyOptionNumber(value), std::memory_order_relaxed);
    }
}

void sJournalOptions()
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("mail-options", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "delete-malformed-headers", QELMailOption(gQELMailDeleteMalformedHeaders));
    QELDBG_EndNode(node);
}

// The core hands every option string to the mail library first.
struct Registration {
    Registration() { QELProxyRegisterMailOptionParser(QELMailSetEsotericOptions); }
} sRegistration;

} // namespace

QELError QELMailSetEsotericOptions(const char* options)
{
    std::string copy;
    try {
        copy.assign(options ? options : "");
    } catch (const std::exception&) {
        return kQELError_OutOfMemory;
    }
    QELProxyVisitOptionEntries(copy.data(), sApplyEntry, nullptr);
    sJournalOptions();
    return 0;
}
