// CShredderAppController: the shredder's application delegate and the target
// of its menu commands. It makes sure the engine runs, that the product is
// set up and shredding allowed, and hands the items it is given or asked
// for to the engine's control service with wipeFiles:. A run that leaves an
// item not handed over, or hands over none, ends with kNotShreddedStatus
// and the reason on standard error.
#pragma once

#include "platform/engine/engine_proxy.h"
#include "programs/shredder/shredder_services.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CShredderAppController final : public platform::AppDelegate {
public:
    explicit CShredderAppController(ShredderServices services);

    // --- application delegate ---
    // Starts the engine; a missing engine program ends the run at once; a
    // product whose setup is unfinished (or an engine that gives no answer)
    // gets the setup alert and the run ends.
    void applicationWillFinishLaunching() override;
    // application:openFile: (one path) and application:openFiles:. Items
    // opened at launch wait until launching has checked that shredding is
    // allowed; the application then quits after handing them over.
    bool applicationOpenFile(const std::string& path);
    void applicationOpenFiles(const std::vector<std::string>& paths) override;
    // Disabled shredding: the disabled alert and the end. Then the items
    // opened at launch are sent with one wipeFiles:, and the application
    // quits when it was started with items.
    void applicationDidFinishLaunching() override;

    // --- menu commands ---
    // "Shred": asks for an item and sends it; a cancelled panel is kept for
    // the exit status.
    void wipe();
    // Asks the engine to show its about box.
    void about();
    bool validateMenuItem() const { return true; }
    // The end of a stay-open run (quit or the end of input): status 0 when
    // every item chosen was handed over and there was one, else
    // kNotShreddedStatus (with a line saying why, when none was printed).
    [[noreturn]] void finish();

    // --- the engine ---
    // The control proxy kept for this thread; looked up (and kept) when
    // there is none yet. Null when the engine cannot be reached.
    platform::EngineControlProxy* engineProxy();
    bool isQELEngineRunning();
    // Up to ten checks, each followed by a start attempt and a one-second
    // wait when the engine does not run; then a last check. Without the
    // engine's program there is nothing to start and nothing to wait for.
    bool startupQELEngine();
    // Starts the engine's program when it exists and the engine does not run.
    void launchQELEngine();
    std::string engineProgramPath() const;
    bool engineProgramExists() const;
    void checkShreddingAvailability();
    // The open panel, again and again until a writable item is chosen or it
    // is cancelled (false).
    bool getWipePath(std::string* path);
    // Sends the paths through a control proxy looked up for this call alone.
    // None when the engine took them; else why not (no alert is shown).
    std::optional<std::string> tellEnginetoWipe(const std::vector<std::string>& paths);

    bool quitAfterWipe() const { return mQuitAfterWipe; }

private:
    std::string localized(const char* key) const;
    // The engine's answer to a yes-no question; none, with `whyNot` set,
    // when it gives none.
    std::optional<bool> askEngine(const std::function<bool(platform::EngineControlProxy&)>& question,
                                  std::string& whyNot);
    // tellEnginetoWipe, with a failure reported at once and kept for the
    // exit status.
    bool handOver(const std::vector<std::string>& paths);
    // The line "nothing was shredded: REASON" and the end of the run.
    [[noreturn]] void giveUp(const std::string& reason);

    ShredderServices services_;
    bool mQuitAfterWipe = false;
    // Whether the engine was found running at launch.
    bool mEngineStarted = false;
    // Stay-open runs: hand-overs done and failed, panels cancelled.
    int mHandedOver = 0;
    bool mHandOverFailed = false;
    bool mCancelled = false;
    // Items opened before launching finished, sent once shredding is allowed.
    std::vector<std::string> mPendingWipe;
    bool mLaunched = false;
    // Where the open panel starts: the item chosen last.
    std::string mLastChoice;
    // The calling thread's proxies under their base names.
    std::map<std::pair<std::thread::id, std::string>, platform::EngineControlProxy> mThreadProxies;
};
