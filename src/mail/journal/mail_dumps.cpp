// Header lists, parts and messages of the mail tree in the debug journal,
// and the registration of the mail library's dumpers with the core.
#include "mail/journal/mail_dumps.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/buffers/iovec_dump.h"
#include "core/journal/journal.h"
#include "core/journal/journal_content.h"
#include "core/service/service_registry.h"
#include "mail/tree/mail_dump_policy.h"
#include "mail/tree/mail_headers.h"
#include "mail/tree/mail_tree.h"

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// The vector's bytes joined into a new NUL-terminated string (standard
// allocator; null without memory), and their count when asked.
char* sIOVecToString(const QELIOVec* v, u32* length)
{
    const u32 count = QELIOVecCountBytes(v);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
    if (text == nullptr)
        return nullptr;
    char* at = text;
    for (u32 i = 0; i < v->count; ++i) {
        std::memcpy(at, v->items[i].data, v->items[i].length);
        at += v->items[i].length;
    }
    *at = '\0';
    if (length != nullptr)
        *length = count;
    return text;
}

// A text value holding the vector's bytes.
void sSetTextFromBytes(u64 node, const char* label, const QELMailBytes& bytes)
{
    const Text text(sIOVecToString(bytes.get(), nullptr));
    QELDBG_SetText(node, label, text ? text.get() : "");
}

// A note holding the vector's bytes, or the withheld text.
void sSetNoteFromBytes(u64 node, const QELMailBytes& bytes, bool show)
{
    if (!show) {
        QELDBG_SetContentNote(node, nullptr, bytes.Size(), false);
        return;
    }
    u32 length = 0;
    const Text text(sIOVecToString(bytes.get(), &length));
    if (text)
        QELDBG_SetNote(node, text.get());
}

u64 sParameters(u64 parent, const QELMailHeaderParameters& list, bool decrypted)
{
    u64 last = 0;
    for (const auto& parameter : list.parameters) {
        last = QELDBG_NewNode("header-param", parent);
        sSetTextFromBytes(last, "name", parameter->nameBytes);
        sSetNoteFromBytes(last, parameter->valueBytes, !decrypted);
        QELDBG_EndNode(last);
    }
    return last;
}

u64 sHeader(u64 parent, const QELMailHeader& header, bool decrypted)
{
    const u64 node = QELDBG_NewNode("mime-header", parent);
    sSetTextFromBytes(node, "name", header.nameBytes);
    sSetNoteFromBytes(node, header.valueBytes, !decrypted);
    if (header.parameters)
        sParameters(node, *header.parameters, decrypted);
    QELDBG_EndNode(node);
    return node;
}

u64 sHeaders(u64 parent, const QELMailHeaders& list, bool decrypted)
{
    u64 last = 0;
    for (const auto& header : list.headers)
        last = sHeader(parent, *header, decrypted);
    return last;
}

// What a walk over a tree learnt: whether it met decrypted content.
struct DumpWalk {
    bool sawDecrypted = false;
};

u64 sPart(u64 parent, const QELMailPart& part, bool above, DumpWalk& walk);

void sLeafSections(u64 node, const QELMailPart& leaf, bool decrypted)
{
    for (const auto& section : leaf.leaf.sections) {
        QELIOVec temporary{};
        if (QELIOVecAppendIOVecCopy(&temporary, section->data.get(), 0) == kQELError_NoErr) {
            const u64 sectionNode = QELDBG_NewNode("leaf-section", node);
            QELDBG_SetText(sectionNode, "charset", section->charset ? section->charset->c_str() : "");
            const bool show = QELDBG_MayKeepContent() && !decrypted &&
                              !QELMailAnnotationSaysDecryptedInt(section->annotation.get());
            QELDBG_QELIOVecShowing(&temporary, sectionNode, show);
            QELDBG_QELMailAnnotationData(sectionNode, section->annotation.get());
            QELDBG_EndNode(sectionNode);
        }
        QELFreeIOVecData(&temporary);
    }
    if (QELMailIsTextLeafInt(&leaf))
        QELDBG_SetText(node, "charset", leaf.leaf.charset ? leaf.leaf.charset->c_str() : "");
}

u64 sPart(u64 parent, const QELMailPart& part, bool above, DumpWalk& walk)
{
    const bool decrypted = above || QELMailPartOwnAnnotationSaysDecryptedInt(&part);
    walk.sawDecrypted = walk.sawDecrypted || decrypted;
    const u64 node = QELDBG_NewNode("mime-part", parent);
    QELDBG_SetText(node, "type", part.type.c_str());
    QELDBG_SetText(node, "subtype", part.subtype.c_str());
    QELDBG_SetText(node, "encoding", part.transferEncoding.c_str());
    QELDBG_SetInteger(node, "isAttachment", part.attachment);
    const std::string fileName = part.fileName.value_or("");
    if (decrypted)
        QELDBG_SetText(node, "filename",
                       QELDBG_WithheldText(static_cast<u32>(fileName.size())).c_str());
    else
        QELDBG_SetText(node, "filename", fileName.c_str());
    QELDBG_SetBoolean(node, "doomed", part.doomed != 0);
    if (part.headers)
        sHeaders(node, *part.headers, decrypted);
    switch (part.kind) {
    case kQELMailPartLeaf:
        sLeafSections(node, part, decrypted);
        break;
    case kQELMailPartMultipart:
        QELDBG_QELMailAnnotationData(node, part.multipart.annotation.get());
        QELDBG_SetText(node, "boundary", part.multipart.boundary.c_str());
        for (const auto& section : part.multipart.children)
            if (section->child)
                sPart(node, *section->child, decrypted, walk);
        break;
    case kQELMailPartEmbedded:
        QELDBG_QELMailAnnotationData(node, part.embedded.annotation.get());
        if (part.embedded.message && part.embedded.message->topPart)
            sPart(node, *part.embedded.message->topPart, decrypted, walk);
        break;
    default:
        break;
    }
    QELDBG_EndNode(node);
    return node;
}

// The message dumper the core's event dumper calls.
u64 sMailMessage(u64 parent, QELMailMessage* message, const u8* data, u32 length)
{
    return QELDBG_QELMailMIMEMessage(parent, message, data, length);
}

u64 sMIMEMessage(u64 parent, QELMIMEMessage* message)
{
    return QELDBG_QELMIMEMessage(parent, message);
}

u64 sSDKEvent(u64 parent, QELEvent* event)
{
    return QELDBG_QELEvent(parent, event);
}

const QELProxyMailJournalDumpers kDumpers = {&sMailMessage, &sMIMEMessage, &sSDKEvent};

// Registered when the library is loaded, before any initialisation.
const struct Registration {
    Registration() { QELProxyRegisterMailJournalDumpers(&kDumpers); }
} sRegistration;

} // namespace

u64 QELDBG_QELMailMIMEHeaders(u64 parent, QELMailHeaders* headers)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || headers == nullptr)
        return 0;
    return sHeaders(parent, *headers, QELMailAreHeadersDecryptedInt(headers));
}

u64 QELDBG_QELMailMIMEHeader(u64 parent, QELMailHeader* header)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || header == nullptr)
        return 0;
    return sHeader(parent, *header, QELMailAreHeadersDecryptedInt(header->list));
}

u64 QELDBG_QELMailMIMEHeaderParameters(u64 parent, QELMailHeaderParameters* parameters)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || parameters == nullptr)
        return 0;
    const QELMailHeaders* list = parameters->header != nullptr ? parameters->header->list : nullptr;
    return sParameters(parent, *parameters, QELMailAreHeadersDecryptedInt(list));
}

u64 QELDBG_QELMailMIMEPart(u64 parent, QELMailPart* part)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || part == nullptr)
        return 0;
    DumpWalk walk;
    return sPart(parent, *part, QELMailIsPartDecryptedInt(part), walk);
}

u64 QELDBG_QELMailMIMEMessage(u64 parent, QELMailMessage* message, const u8* data, u32 length)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || message == nullptr)
        return 0;
    const bool inside = QELMailIsMessageMarkedDecryptedInt(message) ||
                        (message->container != nullptr && QELMailIsPartDecryptedInt(message->container));
    DumpWalk walk;
    walk.sawDecrypted = inside || QELMailIsMessageDecryptedInt(message);
    const u64 node = QELDBG_NewNode("mime-message", parent);
    if (message->headers)
        sHeaders(node, *message->headers, walk.sawDecrypted);
    if (message->topPart)
        sPart(node, *message->topPart, inside, walk);
    if (data != nullptr) {
        const u64 rfc822 = QELDBG_NewNode("rfc822", node);
        QELDBG_AddContentBuffer(rfc822, data, length,
                                QELDBG_MayKeepContent() && !walk.sawDecrypted);
        QELDBG_EndNode(rfc822);
    }
    QELDBG_EndNode(node);
    return node;
}

u64 QELDBG_QELMIMEMessage(u64 /*parent*/, QELMIMEMessage* /*message*/)
{
    return 0;
}
