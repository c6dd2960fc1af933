// Handing items to the engine, and how a run ends: status 0 only when every
// item given or chosen was handed over, and at least one was.
#include "programs/shredder/shredder_app_controller.h"
#include "programs/shredder/shredder_texts.h"

using namespace shredder;

bool CShredderAppController::handOver(const std::vector<std::string>& paths)
{
    if (const auto failure = tellEnginetoWipe(paths)) {
        services_.report(kNotShreddedPrefix + *failure);
        mHandOverFailed = true;
        return false;
    }
    ++mHandedOver;
    return true;
}

void CShredderAppController::wipe()
{
    std::string path;
    if (!getWipePath(&path)) {
        mCancelled = true;
        return;
    }
    handOver({path});
}

void CShredderAppController::finish()
{
    // A failed hand-over was reported when it happened.
    if (mHandOverFailed)
        services_.app.exit(kNotShreddedStatus);
    if (mHandedOver == 0)
        giveUp(mCancelled ? kCancelled : kNothingChosen);
    services_.app.terminate();
}

void CShredderAppController::giveUp(const std::string& reason)
{
    services_.report(kNothingShredded + reason);
    services_.app.exit(kNotShreddedStatus);
}
