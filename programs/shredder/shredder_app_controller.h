// CShredderAppController: the shredder's application delegate and the target
// of its menu commands. It makes sure the engine runs, that the product is
// set up and shredding allowed, and hands the items it is given or asked
// for to the engine's control service with wipeFiles:.
#pragma once

#include "platform/engine/engine_proxy.h"
#include "programs/shredder/shredder_services.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CShredderAppController final : public platform::AppDelegate {
public:
    explicit CShredderAppController(ShredderServices services);

    // --- application delegate ---
    // Starts the engine; a product whose setup is unfinished (or no engine)
    // gets the setup alert and the application ends.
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
    // "Shred": asks for an item and sends it.
    void wipe();
    // Asks the engine to show its about box.
    void about();
    bool validateMenuItem() const { return true; }

    // --- the engine ---
    // The control proxy kept for this thread; looked up (and kept) when
    // there is none yet. Null when the engine cannot be reached.
    platform::EngineControlProxy* engineProxy();
    bool isQELEngineRunning();
    // Up to ten checks, each followed by a start attempt and a one-second
    // wait when the engine does not run; then a last check.
    bool startupQELEngine();
    // Starts the engine's program when it exists and the engine does not run.
    void launchQELEngine();
    void checkShreddingAvailability();
    // The open panel, again and again until a writable item is chosen or it
    // is cancelled (false).
    bool getWipePath(std::string* path);
    // Sends the paths through a control proxy looked up for this call alone;
    // an engine that cannot be reached drops them without a message.
    void tellEnginetoWipe(const std::vector<std::string>& paths);

    bool quitAfterWipe() const { return mQuitAfterWipe; }

private:
    std::string localized(const char* key) const;

    ShredderServices services_;
    bool mQuitAfterWipe = false;
    // Items opened before launching finished, sent once shredding is allowed.
    std::vector<std::string> mPendingWipe;
    bool mLaunched = false;
    // Where the open panel starts: the item chosen last.
    std::string mLastChoice;
    // The calling thread's proxies under their base names.
    std::map<std::pair<std::thread::id, std::string>, platform::EngineControlProxy> mThreadProxies;
};
