// The debug journal's views of message sets: the sequence-set text of a set,
// and the dump of a named set with every number.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/journal/journal.h"
#include "mailproxy/imap4/imap4_message_sets.h"

namespace {

bool sListNumber(void* data, void* arg)
{
    char item[16];
    const int count = std::snprintf(item, sizeof item, "%u ",
                                    static_cast<const QELProxyIMAP4IDMapNode*>(data)->number);
    if (count <= 0)
        return true;
    try {
        static_cast<std::string*>(arg)->append(item, static_cast<size_t>(count));
    } catch (...) {
        return false; // no memory: the note lists the numbers so far
    }
    return true;
}

} // namespace

void QELDBG_MessageSet(u64 parent, QELProxyTree** set)
{
    if (QELDBG_Procs() == nullptr || parent == 0 || set == nullptr)
        return;
    char* text = nullptr;
    if (QELProxyIMAP4IDMapToSequenceSet(set, &text) != kQELError_NoErr)
        return;
    QELDBG_SetText(parent, "set", text != nullptr ? text : "");
    std::free(text);
}

u64 QELDBG_QELProxyIMAP4IDMap(u64 parent, const QELProxyTree* map, const char* name)
{
    if (parent == 0 || map == nullptr || QELDBG_Procs() == nullptr)
        return 0;
    const u64 node = QELDBG_NewNode("QELProxyTree", parent);
    QELDBG_SetText(node, "name", name != nullptr ? name : "");
    std::string numbers;
    auto* root = const_cast<QELProxyTree*>(map); // the walk only reads
    QELProxyTreeTraverse(&root, &sListNumber, &numbers);
    QELDBG_SetNote(node, numbers.c_str());
    QELDBG_EndNode(node);
    return node;
}
