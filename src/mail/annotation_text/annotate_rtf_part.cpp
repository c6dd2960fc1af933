// RTF bodies: the library cannot write RTF, so a hook of the host gets the
// annotation texts and the body and returns the new body. The hook and its
// user value are one published pair, read without a lock.
#include "mail/annotation_text/annotate_leaf_part.h"

#include "QELerrors.h"
#include "mail/annotation_text/annotation_lines.h"
#include "mail/annotation_text/text_placement.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"
#include "mail/tree/mail_tree_support.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace qelmail;

namespace {

struct RTFHook {
    QELMailRTFAnnotationProc procedure;
    void* userValue;
};

std::atomic<const RTFHook*> sRTFAnnotationHook{nullptr};

// A replaced pair may still be in use by a thread that read it: every pair
// lives to the end of the process (one per installation).
std::mutex sRetiredLock;
std::vector<std::unique_ptr<const RTFHook>>& sRetired()
{
    static std::vector<std::unique_ptr<const RTFHook>> retired;
    return retired;
}

QELError sCallHook(QELContext* context, QELMailPart* part, const RTFHook& hook, std::string head, std::string foot)
{
    head += "\r\n";
    head += '\0';
    foot.insert(0, "\r\n\r\n");
    foot += '\0';
    QELMailBytes body;
    if (QELError error = QELMailAppendAllLeafPartSegmentsToIOVec(part, body.get(), 1, 1))
        return error;
    const std::string bytes = Flat(body);
    u8* newBody = nullptr;
    u32 newLength = 0;
    const QELError error = hook.procedure(head.c_str(), foot.c_str(), reinterpret_cast<const u8*>(bytes.data()),
                                          static_cast<u32>(bytes.size()), &newBody, &newLength, hook.userValue);
    if (error) {
        std::free(newBody);
        return error;
    }
    if (newBody == nullptr && newLength)
        return kQELError_BadParameters;
    QELError result = QELMailSetLeafPartDataCopy(context, part, newBody, newLength, kQELIOVecOwned, "utf-8",
                                                 nullptr, 0);
    if (result) {
        std::free(newBody);
        return result;
    }
    // The new body is plain bytes, whatever the old transfer encoding was.
    return QELMailSetPartTransferEncodingHeader(context, part, "8BIT");
}

} // namespace

QELError QELMailAnnotateSetRTFAnnotationProc(QELMailRTFAnnotationProc procedure, void* userValue)
{
    std::unique_ptr<const RTFHook> made;
    if (procedure) {
        made.reset(new (std::nothrow) RTFHook{procedure, userValue});
        if (!made)
            return kQELError_OutOfMemory;
    }
    const std::lock_guard<std::mutex> lock(sRetiredLock);
    return Guard([&]() -> QELError {
        sRetired().reserve(sRetired().size() + 1);
        sRTFAnnotationHook.store(made.get(), std::memory_order_release);
        if (made)
            sRetired().push_back(std::move(made));
        return QELError{0};
    });
}

QELError QELMailAnnotateRTFPartInt(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                   u32 level)
{
    if ((level & kQELMailAnnotationModeMask) == 0 || part->leaf.sections.empty())
        return 0;
    const QELMailAnnotation* result = QELMailSectionResultInt(part, *part->leaf.sections.front());
    if (result == nullptr)
        return 0;
    return Guard([&]() -> QELError {
        std::string head, foot;
        if (QELError error = QELMailMakeAnnotation(part, result, summary, kQELMailAnnoFull, level, head, foot))
            return error;
        const RTFHook* hook = sRTFAnnotationHook.load(std::memory_order_acquire);
        if ((head.empty() && foot.empty()) || hook == nullptr)
            return QELError{0};
        return sCallHook(context, part, *hook, std::move(head), std::move(foot));
    });
}
