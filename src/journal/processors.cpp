#include "journal/processors.h"

#include <string>

#include "journal/text_render.h"

namespace journal {

namespace {

std::unique_ptr<QELDBG_Processor> Make(
    std::function<void(QELDBG_Session&, const QELDBG_Op&)> process)
{
    auto processor = std::make_unique<QELDBG_Processor>();
    processor->process = std::move(process);
    return processor;
}

// A node that ended directly under the session's root.
const Node* FinishedTopNode(const QELDBG_Session& source, const QELDBG_Op& op)
{
    if (op.kind != kQELDBG_Op_EndNode)
        return nullptr;
    const Node* node = source.store.Find(op.node);
    return node != nullptr && node->parent == source.store.Root() ? node : nullptr;
}

} // namespace

std::unique_ptr<QELDBG_Processor> CallbackProcessor(QELDBG_ProcessorProc proc, void* user)
{
    if (proc == nullptr)
        return nullptr;
    return Make([proc, user](QELDBG_Session&, const QELDBG_Op& op) { proc(&op, user); });
}

std::unique_ptr<QELDBG_Processor> EchoProcessor(const SessionRef& target)
{
    if (target == nullptr)
        return nullptr;
    std::weak_ptr<QELDBG_Session> weak = target;
    return Make([weak](QELDBG_Session& source, const QELDBG_Op& op) {
        SessionRef live = weak.lock();
        if (live == nullptr || live.get() == &source)
            return;
        QELDBG_Op copy = op;
        if (copy.kind == kQELDBG_Op_NewNode && copy.parent == source.store.Root())
            copy.parent = live->store.Root();
        Apply(*live, copy);
    });
}

std::unique_ptr<QELDBG_Processor> CopyFinishedProcessor(const SessionRef& target)
{
    if (target == nullptr)
        return nullptr;
    std::weak_ptr<QELDBG_Session> weak = target;
    return Make([weak](QELDBG_Session& source, const QELDBG_Op& op) {
        SessionRef live = weak.lock();
        if (live == nullptr || live.get() == &source || FinishedTopNode(source, op) == nullptr)
            return;
        std::lock_guard lock(live->mutex);
        live->store.CopySubtree(source.store, op.node, live->store.Root());
    });
}

std::unique_ptr<QELDBG_Processor> OpTextProcessor(QELDBG_TextProc proc, void* user)
{
    if (proc == nullptr)
        return nullptr;
    return Make([proc, user](QELDBG_Session&, const QELDBG_Op& op) {
        const std::string line = RenderOp(op);
        proc(line.data(), static_cast<u32>(line.size()), user);
    });
}

std::unique_ptr<QELDBG_Processor> CoallateTextProcessor(QELDBG_TextProc proc, void* user)
{
    if (proc == nullptr)
        return nullptr;
    return Make([proc, user](QELDBG_Session& source, const QELDBG_Op& op) {
        if (FinishedTopNode(source, op) == nullptr)
            return;
        const std::string text = RenderSubtree(source.store, op.node);
        proc(text.data(), static_cast<u32>(text.size()), user);
    });
}

std::unique_ptr<QELDBG_Processor> ValueProcessor(const char* label, QELDBG_ProcessorProc proc,
                                                 void* user)
{
    if (label == nullptr || proc == nullptr)
        return nullptr;
    return Make([wanted = std::string(label), proc, user](QELDBG_Session&, const QELDBG_Op& op) {
        if (op.kind == kQELDBG_Op_Value && op.tag == kQELDBG_Tag_Integer && op.label != nullptr &&
            wanted == op.label)
            proc(&op, user);
    });
}

std::unique_ptr<QELDBG_Processor> StreamProcessor(FILE* stream)
{
    if (stream == nullptr)
        return nullptr;
    return Make([stream](QELDBG_Session&, const QELDBG_Op& op) {
        const std::string line = RenderOp(op);
        fwrite(line.data(), 1, line.size(), stream);
    });
}

} // namespace journal
