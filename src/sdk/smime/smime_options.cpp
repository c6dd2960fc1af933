// Option builders of S/MIME.
#include "sdk/options/option_list.h"

using namespace qel::sdk;

QELOptionList* QELOSMIMESigner(QELKeyDBObj* certificate)
{
    if (certificate == nullptr || certificate->type != kQELKeyDBObjType_Key)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::SMIMESigner;
    option.object = certificate;
    option.db = KeyDBRef(certificate->db);
    return MakeOptionList(std::move(option));
}
