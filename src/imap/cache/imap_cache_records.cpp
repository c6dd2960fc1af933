// The two records (user secrets, mailbox) and the record name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imap/cache/imap_cache_io.h"
#include "core/service/proxy_context.h"
#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

using MallocBytes = Buffer<unsigned char, MallocAllocator>;

bool sHasNul(const unsigned char* data, size_t length)
{
    return data != nullptr && std::memchr(data, 0, length) != nullptr;
}

bool sIsSecretText(const IMAPCacheSecret& secret)
{
    if (secret.size() != kIMAPCacheSecretSize)
        return false;
    for (size_t i = 0; i < secret.size(); ++i) {
        const unsigned char c = secret.data()[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void sWriteMagic(IMAPCacheWriter& writer)
{
    writer.WriteBytes(reinterpret_cast<const unsigned char*>(kIMAPCacheMagic), kIMAPCacheMagicSize);
}

void sReadMagic(IMAPCacheReader& reader, const char* where)
{
    if (reader.Size() < kIMAPCacheMagicSize ||
        std::memcmp(reader.Data(), kIMAPCacheMagic, kIMAPCacheMagicSize) != 0)
        QEL_THROW(where, kQELError_BadMagic);
    reader.SetOffset(kIMAPCacheMagicSize);
}

// A UID set's text and its NUL; the empty set is the NUL alone.
void sWriteUIDSet(IMAPCacheWriter& writer, const UIDSet& set)
{
    unsigned char* text = nullptr;
    unsigned long length = 0;
    set.Write(&text, &length);
    MallocBytes owned(text, length + 1);
    static const unsigned char nul = 0;
    writer.WriteBytes(text != nullptr ? text : &nul, text != nullptr ? length + 1 : 1);
}

std::shared_ptr<UIDSet> sReadUIDSet(IMAPCacheReader& reader)
{
    MallocBytes text;
    reader.ReadString(text);
    auto set = std::make_shared<UIDSet>();
    if (text.empty())
        return set;
    try {
        set->Parse(text.data(), text.size());
    } catch (const QELException&) {
        // A range written backwards is refused as a bad argument; in a
        // record it is damage like any other.
        QEL_THROW("sReadUIDSet", kQELError_CorruptRecord);
    }
    return set;
}

// A known decimal field of the given value, else the record is damaged.
void sExpectDec(IMAPCacheReader& reader, unsigned long long expected, const char* where)
{
    unsigned long long value = 0;
    unsigned char unknown = 0;
    reader.ReadDec64(&value, &unknown);
    if (unknown != 0 || value != expected)
        QEL_THROW(where, kQELError_CorruptRecord);
}

// One entry of a mailbox record as read.
struct RecordEntry {
    uint32_t uid = 0;
    bool sizeKnown = false;
    unsigned long long size = 0;
    MallocBytes envelope;
    MallocBytes bodystructure;
};

// The smallest entry: "? ", a NUL and a NUL.
constexpr size_t kSmallestEntry = 4;

} // namespace

void IMAPCacheIO::GetRecordName(std::string& name) const
{
    if (name_.empty() || user_ == nullptr || user_->recordNameKey_.empty() ||
        user_->passphrase_.empty())
        QEL_THROW("IMAPCacheIO::GetRecordName", kQELError_SecretMissing);
    const std::string& userName = user_->Name();
    const std::string& serverName = user_->Server()->Name();
    char prefix[64];
    const int length = std::snprintf(prefix, sizeof prefix, "%zu %zu %zu ", name_.size(),
                                     userName.size(), serverName.size());
    std::string text(prefix, size_t(length));
    text += name_;
    text += userName;
    text += serverName;
    MallocBytes digest;
    sHashBytes(context_ != nullptr ? context_->sdkContext : nullptr,
               reinterpret_cast<const unsigned char*>(text.data()), text.size(),
               user_->recordNameKey_, digest);
    std::string hex(digest.size() * 2, '\0');
    sWriteHex(reinterpret_cast<unsigned char*>(hex.data()), digest.data(), digest.size());
    name.swap(hex);
}

void IMAPCacheUser::WriteSecretRecord(IMAPCacheWriter& writer) const
{
    IMAPCacheMutex lock(&server_->lock_, true);
    if (passphrase_.empty() || recordNameKey_.empty())
        QEL_THROW("IMAPCacheUser::WriteSecretRecord", kQELError_SecretMissing);
    sWriteMagic(writer);
    writer.WriteSecureString(passphrase_);
    writer.WriteSecureString(recordNameKey_);
}

void IMAPCacheUser::ReadSecretRecord(IMAPCacheReader& reader)
{
    sReadMagic(reader, "IMAPCacheUser::ReadSecretRecord");
    IMAPCacheSecret passphrase;
    IMAPCacheSecret key;
    reader.ReadSecureString(passphrase);
    reader.ReadSecureString(key);
    // An empty or malformed secret would leave the account without
    // persistence on every run, silently: such a record is damaged, and
    // its owner makes new secrets.
    if (!sIsSecretText(passphrase) || !sIsSecretText(key))
        QEL_THROW("IMAPCacheUser::ReadSecretRecord", kQELError_CorruptRecord);
    IMAPCacheMutex lock(&server_->lock_, true);
    passphrase_.swap(passphrase);
    recordNameKey_.swap(key);
}

void IMAPCacheMailbox::WritePlainRecord(IMAPCacheWriter& plain)
{
    IMAPCacheMutex lock(&lock_, true);
    // A NUL ends the name field early and would shift every later field.
    if (sHasNul(reinterpret_cast<const unsigned char*>(name_.data()), name_.size()))
        QEL_THROW("IMAPCacheMailbox::WritePlainRecord", kQELError_BadParameters);
    sWriteMagic(plain);
    plain.WriteDec32(1);
    plain.WriteString(name_);
    plain.WriteDec32(uidValidity_);
    UIDSet uids;
    for (const auto& [uid, message] : messages_)
        if (!message->doomed_)
            uids.Insert(uid);
    sWriteUIDSet(plain, uids);
    plain.WriteDec64(uids.Count());
    static const unsigned char nul = 0;
    for (const auto& [uid, message] : messages_) {
        if (message->doomed_)
            continue;
        if (sizePadded_ && message->body_.length() != 0)
            plain.WriteDec64(message->body_.length());
        else
            plain.WriteUnknown();
        // A text holding a NUL would end its field early and shift the
        // fields after it: it is not persisted and stays held.
        const IMAPCachePart& envelope = message->envelope_;
        const bool envelopeWritten =
            envelope.held() && !sHasNul(envelope.data(), envelope.length());
        if (envelopeWritten)
            plain.WriteBytes(envelope.data(), envelope.length());
        plain.WriteBytes(&nul, 1);
        const IMAPCachePart& bodystructure = message->bodystructure_;
        const bool bodystructureClean =
            bodystructure.held() && !sHasNul(bodystructure.data(), bodystructure.length());
        if (sizePadded_ && bodystructureClean)
            plain.WriteBytes(bodystructure.data(), bodystructure.length());
        plain.WriteBytes(&nul, 1);
        message->dirty_ = false;
        message->UpdateAgeIndex(0);
        message->envelopePersisted_ = envelopeWritten;
        message->UpdateAgeIndex(0);
        message->bodystructurePersisted_ = bodystructureClean;
        message->UpdateAgeIndex(0);
    }
    sWriteUIDSet(plain, *knownPlain_);
    MallocBytes check;
    sCRCBytes(plain.Context() != nullptr ? plain.Context()->sdkContext : nullptr, plain.Data(),
              plain.Used(), check);
    plain.WriteBytes(check.data(), check.size());
}

void IMAPCacheMailbox::WriteRecord(QELProxyContext* context, IMAPCacheWriter& record)
{
    if (context == nullptr)
        QEL_THROW("IMAPCacheMailbox::WriteRecord", kQELError_BadParameters);
    IMAPCacheWriter plain(context, static_cast<IMAPCacheUser*>(nullptr), 0);
    WritePlainRecord(plain);
    unsigned char* encrypted = nullptr;
    unsigned long length = 0;
    sEncryptBytes(context->sdkContext, plain.Data(), plain.Used(), user_->passphrase_,
                  &encrypted, &length);
    const std::unique_ptr<unsigned char, IMAPCacheFree> owned(
        encrypted, [](void* block) { QELFreeData(block); });
    record.WriteBytes(encrypted, length);
}

void IMAPCacheMailbox::ReadRecord(QELProxyContext* context, IMAPCacheReader& record,
                                  unsigned char indexOnly)
{
    if (context == nullptr)
        QEL_THROW("IMAPCacheMailbox::ReadRecord", kQELError_BadParameters);
    unsigned char* decrypted = nullptr;
    unsigned long length = 0;
    sDecryptBytes(context->sdkContext, record.Data(), record.Size(), user_->passphrase_,
                  &decrypted, &length);
    IMAPCacheReader plain(context, this);
    plain.Adopt(decrypted, length, [](void* block) { QELFreeData(block); });
    ReadPlainRecord(context, plain, indexOnly);
}

void IMAPCacheMailbox::ReadPlainRecord(QELProxyContext* context, IMAPCacheReader& plain,
                                       unsigned char indexOnly)
{
    static const char* const where = "IMAPCacheMailbox::ReadPlainRecord";
    sReadMagic(plain, where);
    if (plain.Size() - kIMAPCacheMagicSize < kIMAPCacheCheckSize)
        QEL_THROW(where, kQELError_CorruptRecord);
    const size_t checked = plain.Size() - kIMAPCacheCheckSize;
    MallocBytes check;
    sCRCBytes(context != nullptr ? context->sdkContext : nullptr, plain.Data(), checked, check);
    if (std::memcmp(check.data(), plain.Data() + checked, kIMAPCacheCheckSize) != 0)
        QEL_THROW(where, kQELError_CorruptRecord);
    // No field may run into the check value.
    plain.Limit(checked);
    sExpectDec(plain, 1, where);
    std::string name;
    plain.ReadString(name);
    if (name != name_)
        QEL_THROW(where, kQELError_CorruptRecord);
    sExpectDec(plain, uidValidity_, where);
    const std::shared_ptr<UIDSet> uids = sReadUIDSet(plain);
    const uint64_t count = uids->Count();
    sExpectDec(plain, count, where);
    // Each entry takes bytes, so a count the rest cannot hold is damage,
    // found before any work per UID.
    if (count > (plain.Size() - plain.Offset()) / kSmallestEntry)
        QEL_THROW(where, kQELError_CorruptRecord);
    std::vector<RecordEntry> entries(count);
    UIDSetIterator uid = uids->GetIterator();
    for (RecordEntry& entry : entries) {
        entry.uid = uid.GetUID();
        uid.Advance();
        unsigned char unknown = 0;
        plain.ReadDec64(&entry.size, &unknown);
        entry.sizeKnown = unknown == 0;
        plain.ReadString(entry.envelope);
        plain.ReadString(entry.bodystructure);
    }
    std::shared_ptr<UIDSet> knownPlain;
    if (indexOnly != 0)
        knownPlain = sReadUIDSet(plain);
    // The record is whole: only now does the mailbox change.
    IMAPCacheMutex lock(&lock_, true);
    for (RecordEntry& entry : entries)
        ApplyRecordEntry(context, entry.uid, entry.sizeKnown, entry.size, entry.envelope,
                         entry.bodystructure, indexOnly != 0);
    if (knownPlain)
        knownPlain_ = knownPlain;
}

void IMAPCacheMailbox::ApplyRecordEntry(QELProxyContext* context, uint32_t uid, bool sizeKnown,
                                        unsigned long long size,
                                        Buffer<unsigned char, MallocAllocator>& envelope,
                                        Buffer<unsigned char, MallocAllocator>& bodystructure,
                                        bool indexOnly)
{
    auto found = messages_.find(uid);
    IMAPCacheMessage* message = found != messages_.end() ? found->second : nullptr;
    if (message == nullptr) {
        if (!indexOnly)
            return;
        message = new IMAPCacheMessage(this, uid);
        try {
            IntegrateMessage(context, message);
        } catch (...) {
            delete message;
            throw;
        }
    }
    if (message->doomed_)
        return;
    if (message->referenceCount_ == 0 && sizePadded_ && sizeKnown && !message->body_.held() &&
        message->body_.length() == 0) {
        IMAPCachePart part = IMAPCachePart::LengthOnly(size_t(size));
        message->SwapRawBody(context, part);
    }
    if (!indexOnly && !message->envelope_.held()) {
        const size_t length = envelope.size();
        IMAPCachePart part = IMAPCachePart::Adopt(envelope.release(), length);
        message->SwapRawEnvelope(context, part, 1);
    }
    if (indexOnly && !envelope.empty()) {
        message->envelopePersisted_ = true;
        message->UpdateAgeIndex(0);
    }
    if (!indexOnly && sizePadded_ && !message->bodystructure_.held()) {
        const size_t length = bodystructure.size();
        IMAPCachePart part = IMAPCachePart::Adopt(bodystructure.release(), length);
        message->SwapRawBodystructure(context, part, 1);
    }
    if (indexOnly && sizePadded_ && !bodystructure.empty()) {
        message->bodystructurePersisted_ = true;
        message->UpdateAgeIndex(0);
    }
    if ((!message->envelope_.held() || message->envelopePersisted_) &&
        (!message->bodystructure_.held() || message->bodystructurePersisted_)) {
        message->dirty_ = false;
        message->UpdateAgeIndex(0);
    }
}

} // namespace QELProxy
