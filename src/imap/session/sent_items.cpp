#include "imap/session/sent_items.h"

#include <memory>
#include <mutex>
#include <new>

#include "QELproxy.h"
#include "core/text/unicode.h"

namespace QELProxy {

namespace {

// Statically initialised, so the setter works before any library
// initialisation and survives every init and cleanup cycle.
std::mutex gSentFoldersMutex;
// Lives until the process ends.
SentItemsFolderList* gSentFolders = nullptr;

// The name upper-cased through UTF-16, lengths asked first at each step.
QELError sUpperCaseName(const char* name, std::string& out)
{
    const auto* bytes = reinterpret_cast<const u8*>(name);
    const u32 length = static_cast<u32>(std::char_traits<char>::length(name));
    u32 units = 0;
    QELError err = qelUTF8StringToUTF16(bytes, length, nullptr, 0, &units);
    if (err != kQELError_NoErr)
        return err;
    std::vector<u16> wide(static_cast<size_t>(units) + 1);
    err = qelUTF8StringToUTF16(bytes, length, wide.data(), units + 1, &units);
    if (err != kQELError_NoErr)
        return err;
    qelUCS2StringToUpper(wide.data(), units);
    u32 size = 0;
    err = qelUTF16StringToUTF8(wide.data(), units, nullptr, 0, &size);
    if (err != kQELError_NoErr)
        return err;
    std::string upper(static_cast<size_t>(size) + 1, '\0');
    err = qelUTF16StringToUTF8(wide.data(), units, reinterpret_cast<u8*>(upper.data()), size + 1,
                               &size);
    if (err != kQELError_NoErr)
        return err;
    upper.resize(size);
    out.swap(upper);
    return kQELError_NoErr;
}

QELError sBuildList(const char* const* names, u32 count, SentItemsFolderList& list)
{
    list.resize(count);
    for (u32 i = 0; i < count; ++i) {
        const QELError err = sUpperCaseName(names[i], list[i]);
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

} // namespace

void ReadSentItemsFolderList(const std::function<void(const SentItemsFolderList&)>& reader)
{
    static const SentItemsFolderList kEmpty;
    std::lock_guard lock(gSentFoldersMutex);
    reader(gSentFolders != nullptr ? *gSentFolders : kEmpty);
}

} // namespace QELProxy

QELError QELProxyIMAPSetSentItemsFolderList(const char* const* names, u32 count)
{
    using namespace QELProxy;
    if (names == nullptr && count > 0)
        return kQELError_BadParameters;
    for (u32 i = 0; i < count; ++i)
        if (names[i] == nullptr)
            return kQELError_BadParameters;

    // The new list is built aside: on any failure the old one stays in force.
    SentItemsFolderList* fresh = nullptr;
    if (count > 0) {
        try {
            auto list = std::make_unique<SentItemsFolderList>();
            const QELError err = sBuildList(names, count, *list);
            if (err != kQELError_NoErr)
                return err;
            fresh = list.release();
        } catch (const std::bad_alloc&) {
            return kQELError_OutOfMemory;
        } catch (const std::length_error&) {
            return kQELError_OutOfMemory;
        }
    }
    SentItemsFolderList* old = nullptr;
    {
        std::lock_guard lock(gSentFoldersMutex);
        old = gSentFolders;
        gSentFolders = fresh;
    }
    delete old;
    return kQELError_NoErr;
}
