#include "journal/tagged_values.h"

#include <cstring>

namespace journal {

namespace {

u32 TextLength(const char* text)
{
    return text == nullptr ? 0 : static_cast<u32>(strlen(text));
}

// Fills `op` from the arguments that follow `tag`; false for an unknown tag.
bool ReadValue(u32 tag, va_list& values, QELDBG_Op& op)
{
    op.kind = kQELDBG_Op_Value;
    op.tag = tag;
    switch (tag) {
    case kQELDBG_Tag_Integer:
    case kQELDBG_Tag_Boolean:
        op.label = va_arg(values, const char*);
        op.number = va_arg(values, int);
        return true;
    case kQELDBG_Tag_Word:
        op.label = va_arg(values, const char*);
        op.number = va_arg(values, unsigned int);
        return true;
    case kQELDBG_Tag_Text: {
        op.label = va_arg(values, const char*);
        const char* text = va_arg(values, const char*);
        op.data = text;
        op.length = TextLength(text);
        return true;
    }
    case kQELDBG_Tag_CountedText:
        op.label = va_arg(values, const char*);
        op.data = va_arg(values, const void*);
        op.length = va_arg(values, unsigned int);
        return true;
    case kQELDBG_Tag_Note:
    case kQELDBG_Tag_Message:
    case kQELDBG_Tag_Flag: {
        const char* text = va_arg(values, const char*);
        op.data = text;
        op.length = TextLength(text);
        return true;
    }
    case kQELDBG_Tag_Bytes:
        op.data = va_arg(values, const void*);
        op.length = va_arg(values, unsigned int);
        return true;
    default:
        return false;
    }
}

} // namespace

void ApplyTaggedValues(QELDBG_Session& session, QELDBG_NodeID node, va_list values)
{
    va_list args;
    va_copy(args, values);
    for (u32 tag = va_arg(args, unsigned int); tag != 0; tag = va_arg(args, unsigned int)) {
        QELDBG_Op op{};
        op.node = node;
        if (tag == kQELDBG_Tag_EndNode) {
            op.kind = kQELDBG_Op_EndNode;
        } else if (!ReadValue(tag, args, op)) {
            break;
        }
        if (op.data == nullptr)
            op.length = 0;
        Apply(session, op);
    }
    va_end(args);
}

} // namespace journal
