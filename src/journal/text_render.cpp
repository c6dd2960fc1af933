#include "journal/text_render.h"

#include <vector>

namespace journal {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendValue(std::string& out, const Value& value)
{
    if (!value.label.empty())
        out.append(value.label).append(": ");
    switch (value.tag) {
    case kQELDBG_Tag_Integer:
        out.append(std::to_string(value.number));
        return;
    case kQELDBG_Tag_Boolean:
        out.append(value.number != 0 ? "true" : "false");
        return;
    case kQELDBG_Tag_Word: {
        char word[16];
        snprintf(word, sizeof word, "0x%08X", static_cast<u32>(value.number));
        out.append(word);
        return;
    }
    case kQELDBG_Tag_Note:
        out.append("note ");
        break;
    case kQELDBG_Tag_Bytes:
        out.append("bytes ");
        break;
    default:
        break;
    }
    out.push_back('"');
    AppendEscaped(out, value.data);
    out.push_back('"');
    if (value.length > value.data.size())
        out.append(" (").append(std::to_string(value.length)).append(" bytes, cut)");
}

} // namespace

void AppendEscaped(std::string& out, std::string_view bytes)
{
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out.append("\\x");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

std::string RenderOp(const QELDBG_Op& op)
{
    std::string line;
    switch (op.kind) {
    case kQELDBG_Op_NewNode:
        line = "new " + std::to_string(op.node) + " ";
        AppendEscaped(line, op.name != nullptr ? op.name : "");
        line.append(" under ").append(std::to_string(op.parent));
        break;
    case kQELDBG_Op_Value:
        line = "set " + std::to_string(op.node) + " ";
        AppendValue(line, MakeValue(op));
        break;
    case kQELDBG_Op_EndNode:
        line = "end " + std::to_string(op.node);
        break;
    default:
        line = "unknown operation";
        break;
    }
    line.push_back('\n');
    return line;
}

std::string RenderSubtree(const NodeStore& store, QELDBG_NodeID id, size_t maxLines)
{
    std::string out;
    size_t lines = 0;
    std::vector<std::pair<QELDBG_NodeID, size_t>> pending{{id, 0}};
    while (!pending.empty()) {
        auto [next, depth] = pending.back();
        pending.pop_back();
        const Node* node = store.Find(next);
        if (node == nullptr)
            continue;
        if (maxLines != 0 && lines + 1 + node->values.size() > maxLines) {
            out.append("...\n");
            break;
        }
        const std::string indent(2 * depth, ' ');
        out.append(indent);
        AppendEscaped(out, node->name);
        out.append(" #").append(std::to_string(node->id));
        if (!node->ended && next != store.Root())
            out.append(" (open)");
        out.push_back('\n');
        for (const Value& value : node->values) {
            out.append(indent).append("  ");
            AppendValue(out, value);
            out.push_back('\n');
        }
        if (node->droppedValues != 0)
            out.append(indent).append("  (")
                .append(std::to_string(node->droppedValues)).append(" more values)\n");
        lines += 1 + node->values.size();
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.emplace_back(*child, depth + 1);
    }
    return out;
}

} // namespace journal
