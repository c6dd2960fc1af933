// libFuzzer target: a decrypt run over any message, with a database that
// holds a committed test key's secret part, then both recipient key ID
// lists. Nothing may crash or leak, every message written after the run
// must parse again, and a run that succeeded never leaves decrypted text in
// one markup document with other bytes, nor beside markup not decrypted.
#include "fuzz_support.h"
#include "mail/decrypt/decrypt_message.h"
#include "mail/decrypt/decrypted_isolation.h"
#include "mail/decrypt/recipient_key_ids.h"
#include "mail/tree/mail_annotation.h"
#include "mail/tree/mail_tree.h"
#include "mail/walk/part_predicates.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

QELKeyDB* Keys()
{
    static QELKeyDB* db = [] {
        std::ifstream file(std::string(QEL_TEST_DATA_DIR) + "/openpgp/alice.sec.asc", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const std::string armored = text.str();
        QELKeyDB* made = nullptr;
        qelfuzz::Check(QELImport(qelfuzz::Context(), &made,
                                 QELOInputBuffer(armored.data(), static_cast<u32>(armored.size())),
                                 QELOImportSecretKeys(1), QELOLastOption) == 0);
        return made;
    }();
    return db;
}

void sRecipientLists(QELMailMessage* message)
{
    QELKeyID* ids = nullptr;
    u32 count = 0;
    if (QELMailGetEncryptedRecipientKeyIDs(qelfuzz::Context(), message, &ids, &count) == 0)
        qelfuzz::Check((ids == nullptr) == (count == 0));
    QELMailFreeEncryptedRecipientKeyIDs(ids);
    if (QELMailGetFullyEncryptedRecipientKeyIDs(qelfuzz::Context(), message, &ids, &count) == 0)
        qelfuzz::Check((ids == nullptr) == (count == 0));
    QELMailFreeEncryptedRecipientKeyIDs(ids);
}

struct Isolation {
    bool decryptedText = false;
    bool foreignMarkup = false;
};

void sCheckIsolation(QELMailPart* part, Isolation& seen)
{
    if (part == nullptr)
        return;
    if (QELMailIsPartMultipart(part)) {
        for (u32 i = 0; i < QELMailGetPartMultipartCount(part); ++i)
            sCheckIsolation(QELMailPeekPartMultipartSubPart(part, i), seen);
        return;
    }
    if (QELMailIsPartRFC822Message(part)) {
        sCheckIsolation(QELMailPeekMessageTopPart(QELMailPeekEmbeddedMessagePartMessage(part)), seen);
        return;
    }
    const bool markup = sIsMarkupLeaf(part);
    const bool text = QELMailIsPartText(part, nullptr, nullptr) != 0;
    u32 nonBlank = 0;
    for (u32 i = 0; i < part->leaf.sections.size(); ++i) {
        const bool decrypted = QELMailIsAnnotationEncrypted(sEffectiveSectionResult(part, i)) != 0;
        const bool blank = sIsLeafSectionBlank(part, i);
        nonBlank += blank ? 0 : 1;
        seen.decryptedText = seen.decryptedText || (text && decrypted);
        seen.foreignMarkup = seen.foreignMarkup || (markup && !blank && !decrypted);
    }
    qelfuzz::Check(!markup || nonBlank <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto copy = qelfuzz::OwnCopy(data, size);
    QELMailMessage* message = nullptr;
    if (QELMailNewMessageFromData(qelfuzz::Context(), copy.get(), static_cast<u32>(size), nullptr, 0, &message) != 0)
        return 0;
    sRecipientLists(message);

    QELMailDecryptAndVerifyOptions options{};
    options.keyDB = Keys();
    options.stripDecryptedMarker = 1;
    options.addDecryptedMarker = 1;
    QELMailDecryptAndVerifyResult result{};
    QELKeySet* recipients = nullptr;
    const QELError error = QELMailDecryptAndVerifyMessage(qelfuzz::Context(), message, &options, &recipients, &result);
    qelfuzz::Check(result.error == error);
    if (error == 0) {
        Isolation seen;
        sCheckIsolation(QELMailPeekMessageTopPart(message), seen);
        qelfuzz::Check(!(seen.decryptedText && seen.foreignMarkup));
    }
    if (recipients != nullptr)
        QELFreeKeySet(recipients);

    const u8* written = nullptr;
    u32 length = 0;
    if (QELMailPeekMessageData(message, &written, &length) == 0 && written != nullptr) {
        const std::string output(reinterpret_cast<const char*>(written), length);
        QELMailMessage* again = nullptr;
        qelfuzz::Check(QELMailNewMessageFromData(qelfuzz::Context(), reinterpret_cast<const u8*>(output.data()),
                                                 length, nullptr, 1, &again) == 0);
        QELMailDeleteMessage(again);
    }
    QELMailDeleteMessage(message);
    qelfuzz::Check(std::memcmp(copy.get(), data, size) == 0);
    return 0;
}
