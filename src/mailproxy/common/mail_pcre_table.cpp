// Compiling and freeing a protocol's table of PCRE2 patterns.
#include "mailproxy/common/mail_pcre_table.h"

QELError QELProxyMailCompilePCRETable(const QELProxyMailPCRETableEntry* entries,
                                      QELProxyPCRERegEx* records, u32 count,
                                      QELProxyMailPCRETextSeam seam)
{
    for (u32 index = 0; index < count; ++index) {
        const char* text = entries[index].text;
        if (seam != nullptr) {
            if (const char* replaced = seam(index + 1))
                text = replaced;
        }
        records[index].pattern = text;
        const QELError err = QELProxyCompilePCRERegEx(text, entries[index].options, &records[index]);
        if (err != kQELError_NoErr) {
            QELProxyMailFreePCRETable(records, count);
            return err;
        }
    }
    return kQELError_NoErr;
}

void QELProxyMailFreePCRETable(QELProxyPCRERegEx* records, u32 count)
{
    for (u32 index = 0; index < count; ++index)
        QELProxyCleanupPCRERegEx(&records[index]);
}
