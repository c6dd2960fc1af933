#include "seams.h"

#include <mutex>
#include <optional>

#include "imap/grammar/test_seams.h"

namespace {

std::mutex sMutex;
std::optional<u32> sIndex;
std::string sText;

} // namespace

extern "C" const char* QELProxyIMAPTestPatternText(u32 index, u32* length)
{
    std::lock_guard lock(sMutex);
    if (!sIndex || *sIndex != index)
        return nullptr;
    *length = static_cast<u32>(sText.size());
    return sText.data();
}

namespace imaptest {

void ReplacePatternText(u32 index, std::string text)
{
    std::lock_guard lock(sMutex);
    sIndex = index;
    sText = std::move(text);
}

void RestorePatternTexts()
{
    std::lock_guard lock(sMutex);
    sIndex.reset();
}

} // namespace imaptest
