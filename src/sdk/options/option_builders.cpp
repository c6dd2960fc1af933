// The QELO… builders. Each returns a temporary list of one option, or a
// failure option that makes the consuming call fail.
#include <cstring>
#include <string_view>

#include "sdk/options/option_list.h"
#include "sdk/base/entry_guard.h"

namespace qel::sdk {
namespace {

QELOptionList* Numeric(OptionKind kind, u32 value)
{
    Option option;
    option.kind = kind;
    option.value = value;
    return MakeOptionList(std::move(option));
}

// MIME token characters (RFC 2045), so a charset can never inject a header.
bool IsCharsetToken(std::string_view text)
{
    if (text.empty() || text.size() > 40)
        return false;
    for (unsigned char c : text) {
        if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr)
            return false;
    }
    return true;
}

// Cut to at most 255 bytes without splitting a UTF-8 character.
std::string LiteralFileName(std::string_view name)
{
    if (name.size() <= 255)
        return std::string(name);
    size_t end = 255;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

// Builds an option whose sub-list is read from the va_list; the sub-list
// may hold only the given kinds.
QELOptionList* WithSubList(Option option, QELOptionList* first, va_list rest,
                           std::initializer_list<OptionKind> allowed)
{
    try {
        const QELError error = CollectOptions(first, rest, option.children);
        if (error != kQELError_NoErr)
            return FailureOption(error);
    } catch (...) {
        return FailureOption(kQELError_OutOfMemory);
    }
    if (!OnlyKinds(option.children, allowed))
        return FailureOption(kQELError_BadParameters);
    option.depth = DepthOf(option.children) + 1;
    return MakeOptionList(std::move(option));
}

QELOptionList* Text(OptionKind kind, std::string text)
{
    Option option;
    option.kind = kind;
    option.text = std::move(text);
    return MakeOptionList(std::move(option));
}

}  // namespace
}  // namespace qel::sdk

using namespace qel::sdk;

static QELOptionList* sOInputBuffer(const void* data, u32 length)
{
    if (data == nullptr && length > 0)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::InputBuffer;
    option.data = data;
    option.length = length;
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOInputBuffer(const void* data, u32 length)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOInputBuffer(data, length); });
}

static QELOptionList* sOAllocatedOutputBuffer(void** out, u32 maxLength, u32* outLength)
{
    if (out == nullptr)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::AllocatedOutputBuffer;
    option.out = out;
    option.value = maxLength;
    option.outLength = outLength;
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOAllocatedOutputBuffer(void** out, u32 maxLength, u32* outLength)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOAllocatedOutputBuffer(out, maxLength, outLength); });
}

static QELOptionList* sOEventHandler(QELEventHandlerProcPtr proc, void* userValue)
{
    Option option;
    option.kind = OptionKind::EventHandler;
    option.handler = proc;
    option.userValue = userValue;
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOEventHandler(QELEventHandlerProcPtr proc, void* userValue)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOEventHandler(proc, userValue); });
}

static QELOptionList* sOKeyDBRef(QELKeyDB* db)
{
    if (db == nullptr)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::KeyDBRef;
    option.db = KeyDBRef(db);
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOKeyDBRef(QELKeyDB* db)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory), [&] { return sOKeyDBRef(db); });
}

QELOptionList* QELOPassThroughIfUnrecognized(u32 flag) { return Numeric(OptionKind::PassThroughIfUnrecognized, flag); }
QELOptionList* QELOSendEventIfKeyFound(u32 flag) { return Numeric(OptionKind::SendEventIfKeyFound, flag); }
QELOptionList* QELODataIsASCII(u32 flag) { return Numeric(OptionKind::DataIsASCII, flag); }
QELOptionList* QELOInputFormat(u32 format) { return Numeric(OptionKind::InputFormat, format); }
QELOptionList* QELOOutputFormat(u32 format) { return Numeric(OptionKind::OutputFormat, format); }
QELOptionList* QELOSMIMEMatchCriterion(u32 criterion) { return Numeric(OptionKind::SMIMEMatchCriterion, criterion); }
QELOptionList* QELOClearSign(u32 flag) { return Numeric(OptionKind::ClearSign, flag); }
QELOptionList* QELOArmorOutput(u32 flag) { return Numeric(OptionKind::ArmorOutput, flag); }
QELOptionList* QELOCompression(u32 flag) { return Numeric(OptionKind::Compression, flag); }
QELOptionList* QELOExportFormat(u32 format) { return Numeric(OptionKind::ExportFormat, format); }
QELOptionList* QELOImportSecretKeys(u32 flag) { return Numeric(OptionKind::ImportSecretKeys, flag); }
QELOptionList* QELORequireEncryption(u32 flag) { return Numeric(OptionKind::RequireEncryption, flag); }

static QELOptionList* sOOutputLineEndType(u32 type)
{
    if (type > 3)
        return FailureOption(kQELError_BadParameters);
    return Numeric(OptionKind::OutputLineEndType, type);
}

QELOptionList* QELOOutputLineEndType(u32 type)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOOutputLineEndType(type); });
}

QELOptionList* QELOCipherAlgorithm(u32 algorithm)
{
    return Numeric(OptionKind::CipherAlgorithm, algorithm);
}

QELOptionList* QELODetachedSig(QELOptionList* first, ...)
{
    va_list rest;
    va_start(rest, first);
    Option option;
    option.kind = OptionKind::DetachedSig;
    QELOptionList* list = WithSubList(std::move(option), first, rest, {OptionKind::InputBuffer});
    va_end(rest);
    return list;
}

QELOptionList* QELOSignWithKey(QELKeyDBObj* key, ...)
{
    va_list rest;
    va_start(rest, key);
    Option option;
    option.kind = OptionKind::SignWithKey;
    QELOptionList* first = va_arg(rest, QELOptionList*);
    QELOptionList* list = WithSubList(std::move(option), first, rest,
                                      {OptionKind::PassphraseBuffer, OptionKind::SMIMESigner});
    va_end(rest);
    if (key == nullptr || (key->type != kQELKeyDBObjType_Key && key->type != kQELKeyDBObjType_SubKey)) {
        QELFreeOptionList(list);
        return FailureOption(kQELError_BadParameters);
    }
    if (!list->constant) {
        list->options.front().object = key;
        list->options.front().db = KeyDBRef(key->db);
    }
    return list;
}

QELOptionList* QELOConventionalEncrypt(QELOptionList* first, ...)
{
    va_list rest;
    va_start(rest, first);
    Option option;
    option.kind = OptionKind::ConventionalEncrypt;
    QELOptionList* list = WithSubList(std::move(option), first, rest, {OptionKind::PassphraseBuffer});
    va_end(rest);
    if (!list->constant && list->options.front().children.size() != 1) {
        QELFreeOptionList(list);
        return FailureOption(kQELError_BadParameters);
    }
    return list;
}

static QELOptionList* sOEncryptToKeySet(QELKeySet* set)
{
    if (set == nullptr)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::EncryptToKeySet;
    option.set = KeySetRef(set);
    option.db = set->db;
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOEncryptToKeySet(QELKeySet* set)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOEncryptToKeySet(set); });
}

static QELOptionList* sOEncryptToKeyDBObj(QELKeyDBObj* key)
{
    if (key == nullptr || (key->type != kQELKeyDBObjType_Key && key->type != kQELKeyDBObjType_SubKey))
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::EncryptToKeyDBObj;
    option.object = key;
    option.db = KeyDBRef(key->db);
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOEncryptToKeyDBObj(QELKeyDBObj* key)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOEncryptToKeyDBObj(key); });
}

static QELOptionList* sOExportKeySet(QELKeySet* set)
{
    if (set == nullptr)
        return FailureOption(kQELError_BadParameters);
    Option option;
    option.kind = OptionKind::ExportKeySet;
    option.set = KeySetRef(set);
    option.db = set->db;
    return MakeOptionList(std::move(option));
}

QELOptionList* QELOExportKeySet(QELKeySet* set)
{
    return qel::sdk::Guarded(FailureOption(kQELError_OutOfMemory),
                             [&] { return sOExportKeySet(set); });
}

QELOptionList* QELOCharsetString(const char* charset)
{
    if (charset == nullptr || !IsCharsetToken(charset))
        return FailureOption(kQELError_BadParameters);
    try {
        return Text(OptionKind::CharsetString, charset);
    } catch (...) {
        return FailureOption(kQELError_OutOfMemory);
    }
}

QELOptionList* QELOFileNameString(const char* name)
{
    if (name == nullptr)
        return FailureOption(kQELError_BadParameters);
    try {
        return Text(OptionKind::FileNameString, LiteralFileName(name));
    } catch (...) {
        return FailureOption(kQELError_OutOfMemory);
    }
}

QELOptionList* QELOPassphraseBuffer(const void* passphrase, u32 length)
{
    if (passphrase == nullptr && length > 0)
        return FailureOption(kQELError_BadParameters);
    try {
        Option option;
        option.kind = OptionKind::PassphraseBuffer;
        option.secret = SecretBytes::Copy(passphrase, length);
        return MakeOptionList(std::move(option));
    } catch (...) {
        return FailureOption(kQELError_OutOfMemory);
    }
}
