// The "Shred" command's open panel: files and folders, new folders
// allowed, links chosen as themselves; a choice that is not writable
// brings the panel back on its folder.
#include "programs/shredder/shredder_app_controller.h"
#include "programs/shredder/shredder_texts.h"

using namespace shredder;

namespace {

// The folder and the name of a path ("" and "" for none).
std::pair<std::string, std::string> folderAndItem(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

bool CShredderAppController::getWipePath(std::string* path)
{
    if (!path)
        return false;
    path->clear();
    platform::OpenPanelOptions options;
    options.chooseFiles = true;
    options.chooseDirectories = true;
    options.multipleSelection = false;
    options.title = localized(kShred);
    options.prompt = localized(kShred);
    options.message = localized(kShredFiles);
    options.canCreateDirectories = true;
    options.resolvesAliases = false;
    for (;;) {
        const auto [folder, item] = folderAndItem(mLastChoice);
        const auto choice = services_.ui.runOpenPanel(options, folder, item);
        if (!choice)
            return false;
        mLastChoice = *choice;
        if (services_.isWritable(*choice)) {
            *path = *choice;
            return true;
        }
    }
}
