// Option builders of S/MIME.
#include "sdk/options/option_list.h"
#include "sdk/base/entry_guard.h"

using namespace qel::sdk;

static QELOptionList* sOSMIMESigner(QELKeyDBObj* certificate)
{
    if (certificate == nullptr || certificate->type != kQELKeyDBObjType_Key)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::SMIMESigner;
    option.object = certificate;
    option.db = KeyDBRef(certificate->db);
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOSMIMESigner(QELKeyDBObj* certificate)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOSMIMESigner(certificate); });
}
