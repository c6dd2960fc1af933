// Option lists. A builder makes a temporary list holding one option; calls
// that take options consume temporaries and read persistent lists (from
// QELBuildOptionList) without consuming them. Options that name key sets,
// objects or databases hold references; strings are copied; passphrases
// live in secure memory and are wiped with their last copy.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "QELsdk.h"
#include "sdk/keys/key_db.h"
#include "sdk/keys/key_set.h"

namespace qel::sdk {

enum class OptionKind : u32 {
    InputBuffer = 1,
    AllocatedOutputBuffer,
    EventHandler,
    KeyDBRef,
    PassThroughIfUnrecognized,
    SendEventIfKeyFound,
    DataIsASCII,
    OutputLineEndType,
    InputFormat,
    OutputFormat,
    SMIMEMatchCriterion,
    DetachedSig,
    SignWithKey,
    EncryptToKeySet,
    EncryptToKeyDBObj,
    ClearSign,
    ArmorOutput,
    CharsetString,
    Compression,
    FileNameString,
    CipherAlgorithm,
    ConventionalEncrypt,
    PassphraseBuffer,
    ExportKeySet,
    ExportFormat,
    ImportSecretKeys,
    RequireEncryption,
    SMIMESigner,
    Count
};

// Passphrase bytes in a secure block, wiped when the last owner goes.
class SecretBytes {
public:
    static std::shared_ptr<const SecretBytes> Copy(const void* data, u32 length);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const u8* data() const noexcept { return block_; }
    u32 size() const noexcept { return length_; }

private:
    SecretBytes() = default;
    u8* block_ = nullptr;
    u32 length_ = 0;
};

struct Option {
    OptionKind kind{};
    u32 value = 0;
    const void* data = nullptr;  // input buffer
    u32 length = 0;
    void** out = nullptr;        // allocated output
    u32* outLength = nullptr;
    QELEventHandlerProcPtr handler = nullptr;
    void* userValue = nullptr;
    KeyDBRef db;                 // database of db, set or object options
    KeySetRef set;
    QELKeyDBObj* object = nullptr;
    std::string text;
    std::shared_ptr<const SecretBytes> secret;
    std::vector<Option> children;  // sub-lists
    u32 depth = 1;                 // nesting depth including this option
};

constexpr u32 kMaxOptionDepth = 16;

}  // namespace qel::sdk

struct QELOptionList {
    bool persistent = false;
    bool constant = false;      // the null option and the failure options
    QELError error = 0;         // a builder failed: consuming calls fail with it
    std::vector<qel::sdk::Option> options;
};

namespace qel::sdk {

// Reads the lists of a variadic call (first, then the va_list up to the
// terminating null), consuming temporaries. Every list is consumed even
// after an error; the first error is returned.
QELError CollectOptions(QELOptionList* first, va_list rest, std::vector<Option>& out);
// The same for a call whose first list is in the va_list too.
QELError CollectOptions(va_list lists, std::vector<Option>& out);
// The largest depth of the options.
u32 DepthOf(const std::vector<Option>& options);

// A temporary list holding one option; on failure a failure option.
QELOptionList* MakeOptionList(Option option) noexcept;
QELOptionList* FailureOption(QELError error) noexcept;

// True when every option (and its children) is one the call allows.
bool OnlyKinds(const std::vector<Option>& options, std::initializer_list<OptionKind> allowed);

// The last option of a kind, or null.
const Option* LastOf(const std::vector<Option>& options, OptionKind kind);
// The value of the last option of a kind, or the default.
u32 ValueOf(const std::vector<Option>& options, OptionKind kind, u32 fallback);

}  // namespace qel::sdk
