#include "core/journal/journal.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/log/locks.h"
#include "core/entry_guard.h"

std::atomic<const QELDBG_DyndebugProcs*> gQELDBG_DyndebugProcs{nullptr};

namespace {

constexpr char kLibraryName[] = "libQELdyndebug.so.1"; // its SONAME: what a runtime install has

void* sDyndebugLibrary = nullptr;
QELDBG_DyndebugProcs sQELDBG_DyndebugProcs{};
int sInitCount = 0;

// Set by the host; guarded by the library mutex like the loading itself.
std::string sHostLibraryPath;

// The folder libQELproxy itself was loaded from.
std::string OwnDirectory()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&QELDBG_Init), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    // A relative name would be resolved against whatever the working folder is now.
    if (self.empty() || self[0] != '/' || slash == std::string::npos)
        return {};
    return self.substr(0, slash + 1);
}

template <typename Proc>
bool Bind(void* library, const char* name, Proc& slot)
{
    void* symbol = dlsym(library, name);
    slot = reinterpret_cast<Proc>(symbol);
    return symbol != nullptr;
}

bool BindAll(void* library, QELDBG_DyndebugProcs& procs)
{
#define QELDBG_BIND(name)                                 \
    if (!Bind(library, "bQELDBG_" #name, procs.name))     \
        return false;
    QELDBG_ENTRY_POINTS(QELDBG_BIND)
#undef QELDBG_BIND
    return true;
}

} // namespace

static QELError sLibSetDebugJournalPath(const char* path)
{
    if (path != nullptr && path[0] != '\0' && path[0] != '/')
        return kQELError_BadParameters;
    QELProxyLibMutexGuard guard;
    sHostLibraryPath = path != nullptr ? path : "";
    return kQELError_NoErr;
}

QELError QELProxyLibSetDebugJournalPath(const char* path)
{
    return qel::Guarded(kQELError_OutOfMemory, [&] { return sLibSetDebugJournalPath(path); });
}

std::string QELDBG_LibraryPath()
{
    QELProxyLibMutexGuard guard;
    if (!sHostLibraryPath.empty())
        return sHostLibraryPath;
    const std::string folder = OwnDirectory();
    return folder.empty() ? std::string() : folder + kLibraryName;
}

QELError QELDBG_Init(const char* name)
{
    QELProxyLibMutexGuard guard;
    if (QELDBG_Procs() != nullptr) {
        ++sInitCount;
        return kQELError_NoErr;
    }
    const std::string path = QELDBG_LibraryPath();
    if (path.empty())
        return kQELError_NotAvailable;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        dlerror(); // the loader's text is not wanted
        return kQELError_NotAvailable;
    }
    QELDBG_DyndebugProcs procs{};
    if (!BindAll(library, procs)) {
        dlclose(library);
        return kQELError_NotAvailable;
    }
    const QELError err = procs.Init(name);
    if (err != kQELError_NoErr) {
        dlclose(library);
        return err;
    }
    sDyndebugLibrary = library;
    sQELDBG_DyndebugProcs = procs;
    gQELDBG_DyndebugProcs.store(&sQELDBG_DyndebugProcs, std::memory_order_release);
    ++sInitCount;
    return kQELError_NoErr;
}

void QELDBG_Cleanup()
{
    QELProxyLibMutexGuard guard;
    if (sInitCount == 0)
        return;
    if (sInitCount == 1 && QELDBG_Procs() != nullptr) {
        sQELDBG_DyndebugProcs.Cleanup();
        gQELDBG_DyndebugProcs.store(nullptr, std::memory_order_release);
        dlclose(sDyndebugLibrary);
        sDyndebugLibrary = nullptr;
        sQELDBG_DyndebugProcs = {};
    }
    --sInitCount;
}
