#include "sdk/options/option_list.h"

#include <algorithm>
#include <new>

#include "sdk/base/cleanse.h"
#include "sdk/base/live_counts.h"
#include "sdk/base/memory.h"
#include "sdk/base/test_seams.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {

std::shared_ptr<const SecretBytes> SecretBytes::Copy(const void* data, u32 length)
{
    std::shared_ptr<SecretBytes> secret(new SecretBytes);
    // One spare zero byte so rnp can take the passphrase as a C string.
    secret->block_ = static_cast<u8*>(
        AllocateBlock(QELGetDefaultMemoryMgr(), size_t{length} + 1, BlockKind::Secure));
    if (secret->block_ == nullptr)
        throw std::bad_alloc();
    if (length > 0)
        std::copy_n(static_cast<const u8*>(data), length, secret->block_);
    secret->length_ = length;
    return secret;
}

SecretBytes::~SecretBytes()
{
    QELFreeData(block_);  // wipes
}

namespace {

QELOptionList ConstantList(QELError error) noexcept
{
    QELOptionList list;
    list.constant = true;
    list.error = error;
    return list;
}

// Lists that are never freed: the null option and the failure options. They
// are static objects, not allocations: reporting "no memory" cannot need any.
QELOptionList* NullList()
{
    static QELOptionList list = ConstantList(kQELError_NoErr);
    return &list;
}

QELError Absorb(QELOptionList* list, std::vector<Option>& out)
{
    if (list->constant)
        return list->error;
    QELError error = list->error;
    try {
        if (list->persistent) {
            out.insert(out.end(), list->options.begin(), list->options.end());
        } else {
            for (Option& option : list->options)
                out.push_back(std::move(option));
        }
    } catch (...) {
        error = kQELError_OutOfMemory;
    }
    if (!list->persistent) {
        delete list;
        Live().optionLists.fetch_sub(1, std::memory_order_relaxed);
    }
    return error;
}

}  // namespace

QELError CollectOptions(QELOptionList* first, va_list rest, std::vector<Option>& out)
{
    QELError result = kQELError_NoErr;
    for (QELOptionList* list = first; list != nullptr; list = va_arg(rest, QELOptionList*)) {
        const QELError error = Absorb(list, out);
        if (result == kQELError_NoErr)
            result = error;
    }
    if (result == kQELError_NoErr && DepthOf(out) > kMaxOptionDepth)
        result = kQELError_BadParameters;
    return result;
}

QELError CollectOptions(va_list lists, std::vector<Option>& out)
{
    QELOptionList* first = va_arg(lists, QELOptionList*);
    return CollectOptions(first, lists, out);
}

u32 DepthOf(const std::vector<Option>& options)
{
    u32 depth = 0;
    for (const Option& option : options)
        depth = std::max(depth, option.depth);
    return depth;
}

QELOptionList* FailureOption(QELError error) noexcept
{
    static QELOptionList outOfMemory = ConstantList(kQELError_OutOfMemory);
    static QELOptionList badParameters = ConstantList(kQELError_BadParameters);
    return error == kQELError_OutOfMemory ? &outOfMemory : &badParameters;
}

QELOptionList* MakeOptionList(Option option) noexcept
{
    if (QELsdkTestFailOptionAllocation && QELsdkTestFailOptionAllocation())
        return FailureOption(kQELError_OutOfMemory);
    if (option.depth > kMaxOptionDepth)
        return FailureOption(kQELError_BadParameters);
    auto* list = new (std::nothrow) QELOptionList;
    if (list == nullptr)
        return FailureOption(kQELError_OutOfMemory);
    try {
        list->options.push_back(std::move(option));
    } catch (...) {
        delete list;
        return FailureOption(kQELError_OutOfMemory);
    }
    Live().optionLists.fetch_add(1, std::memory_order_relaxed);
    return list;
}

bool OnlyKinds(const std::vector<Option>& options, std::initializer_list<OptionKind> allowed)
{
    return std::all_of(options.begin(), options.end(), [&](const Option& o) {
        return std::find(allowed.begin(), allowed.end(), o.kind) != allowed.end();
    });
}

const Option* LastOf(const std::vector<Option>& options, OptionKind kind)
{
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->kind == kind)
            return &*it;
    return nullptr;
}

u32 ValueOf(const std::vector<Option>& options, OptionKind kind, u32 fallback)
{
    const Option* option = LastOf(options, kind);
    return option ? option->value : fallback;
}

}  // namespace qel::sdk

using namespace qel::sdk;

QELOptionList* QELNullOptionList(void)
{
    return NullList();
}

QELError QELBuildOptionList(QELOptionList** out, ...)
{
    va_list lists;
    va_start(lists, out);
    std::vector<Option> options;
    QELError error = CollectOptions(lists, options);
    va_end(lists);
    if (out == nullptr)
        return kQELError_BadParameters;
    *out = nullptr;
    if (error != kQELError_NoErr)
        return error;
    auto* list = new (std::nothrow) QELOptionList;
    if (list == nullptr)
        return kQELError_OutOfMemory;
    list->persistent = true;
    list->options = std::move(options);
    Live().optionLists.fetch_add(1, std::memory_order_relaxed);
    *out = list;
    return kQELError_NoErr;
}

static QELError sFreeOptionList(QELOptionList* list)
{
    if (list == nullptr || list->constant)
        return kQELError_NoErr;
    delete list;
    Live().optionLists.fetch_sub(1, std::memory_order_relaxed);
    return kQELError_NoErr;
}

QELError QELFreeOptionList(QELOptionList* list)
{
    return qel::sdk::Guarded(kQELError_OutOfMemory, [&] { return sFreeOptionList(list); });
}
