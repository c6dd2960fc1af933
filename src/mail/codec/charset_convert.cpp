// Charset conversion over iconv with the checks mail needs; see
// charset_convert.h.
#include "mail/codec/charset_convert.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "mail/codec/charset_names.h"
#include "mail/codec/iconv_cache.h"
#include "mail/codec/jis_checks.h"
#include "core/text/unicode.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t kGrowStep = 4096;

// Reading ISO-2022-JP through ISO-2022-JP-3: its JIS X 0208 designations
// become JIS X 0213 plane 1 (a superset) so that senders who put JIS X 0213
// characters under ESC $ B are read correctly. `changed` stays false when
// the text holds no two-byte designation.
QELError sRewriteJISInput(const u8* data, size_t length, std::string& rewritten, bool& changed)
{
    changed = false;
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    if (text.find("\x1b$") == std::string_view::npos)
        return kQELError_NoErr;
    try {
        rewritten.clear();
        rewritten.reserve(length + length / 3 + 4);
        size_t i = 0;
        while (i < length) {
            if (text.compare(i, 3, "\x1b$B") == 0) {
                rewritten += "\x1b$(O";
                i += 3;
            } else if (text.compare(i, 4, "\x1b$(B") == 0) {
                rewritten += "\x1b$(O";
                i += 4;
            } else {
                rewritten += text[i++];
            }
        }
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    changed = true;
    return kQELError_NoErr;
}

// The journal node "iconv" of one conversion, current while it runs; no
// node without the journal library.
class IconvJournal {
public:
    IconvJournal(const char* from, const char* to, bool ignoreInvalid, const u8* data, u32 length)
    {
        if (QELDBG_Procs() == nullptr)
            return;
        fNode = QELDBG_NewNode("iconv", QELDBG_GetJournal());
        const std::string target = std::string(QELMailCharsetTargetName(to)) + (ignoreInvalid ? "//IGNORE" : "");
        QELDBG_SetText(fNode, "to-charset", target.c_str());
        QELDBG_SetText(fNode, "from-charset", QELMailCharsetSourceName(from, data, length));
        QELDBG_SetInteger(fNode, "read", static_cast<i32>(length));
        QELDBG_PushJournal(fNode);
    }
    ~IconvJournal()
    {
        if (fNode == 0)
            return;
        QELDBG_EndNode(fNode);
        QELDBG_PopJournal();
    }
    IconvJournal(const IconvJournal&) = delete;
    IconvJournal& operator=(const IconvJournal&) = delete;
    void Wrote(u32 length) const { QELDBG_SetInteger(fNode, "write", static_cast<i32>(length)); }

private:
    u64 fNode = 0;
};

} // namespace

u8* QELMailConvertedBytes::Release()
{
    fCapacity = 0;
    fLength = 0;
    return fBytes.release();
}

QELError QELMailConvertedBytes::Reserve(size_t capacity)
{
    if (capacity <= fCapacity)
        return kQELError_NoErr;
    void* bigger = std::realloc(fBytes.get(), capacity);
    if (!bigger)
        return kQELError_OutOfMemory;
    fBytes.release();
    fBytes.reset(static_cast<u8*>(bigger));
    fCapacity = capacity;
    return kQELError_NoErr;
}

// Grows by at least a step and by half of what is there, so that a long
// text that expands is copied only a few times.
QELError QELMailConvertedBytes::Grow()
{
    const size_t step = fCapacity / 2 > kGrowStep ? fCapacity / 2 : kGrowStep;
    if (fCapacity > SIZE_MAX - step)
        return kQELError_OutOfMemory;
    return Reserve(fCapacity + step);
}

QELMailCharsetConverter::~QELMailCharsetConverter()
{
    Close();
}

void QELMailCharsetConverter::Close()
{
    QELMailIconvRelease(fDescriptor, fTargetSpec.c_str(), fSource.c_str());
    fDescriptor = reinterpret_cast<iconv_t>(-1);
}

QELError QELMailCharsetConverter::Open(const char* fromCharset, const char* toCharset,
                                       bool ignoreInvalid, const u8* sample,
                                       size_t sampleLength)
{
    if (!fromCharset || !toCharset)
        return kQELError_BadParameters;
    if (!QELMailIsCharsetToken(fromCharset) || !QELMailIsCharsetToken(toCharset))
        return kQELError_CharsetConversion;
    const char* target = QELMailCharsetTargetName(toCharset);
    const char* source = QELMailCharsetSourceName(fromCharset, sample, sampleLength);
    Close();
    try {
        fTargetSpec = target;
        if (ignoreInvalid)
            fTargetSpec += "//IGNORE";
        fSource = source;
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    }
    fDescriptor = QELMailIconvAcquire(fTargetSpec.c_str(), fSource.c_str());
    if (fDescriptor == reinterpret_cast<iconv_t>(-1))
        return errno == ENOMEM ? kQELError_OutOfMemory : kQELError_CharsetConversion;
    fIgnoreInvalid = ignoreInvalid;
    fRewriteJISInput = strcasecmp(source, "iso-2022-jp-3") == 0;
    // Dropping what cannot be written is what the caller asked for; the
    // checks only guard exact conversions.
    fCheck = Check::None;
    if (!ignoreInvalid && strcasecmp(target, "iso-2022-jp-3") == 0)
        fCheck = Check::ISO2022JP;
    else if (!ignoreInvalid && strcasecmp(target, "shift_jisx0213") == 0)
        fCheck = Check::ShiftJIS;
    return kQELError_NoErr;
}

QELError QELMailCharsetConverter::Convert(const u8* data, size_t length,
                                          QELMailConvertedBytes& out)
{
    if (fDescriptor == reinterpret_cast<iconv_t>(-1) || (!data && length != 0))
        return kQELError_BadParameters;
    out.fLength = 0;
    if (!fRewriteJISInput)
        return Run(data, length, out);
    std::string rewritten;
    bool changed = false;
    if (QELError err = sRewriteJISInput(data, length, rewritten, changed))
        return err;
    if (!changed)
        return Run(data, length, out);
    return Run(reinterpret_cast<const u8*>(rewritten.data()), rewritten.size(), out);
}

QELError QELMailCharsetConverter::Run(const u8* data, size_t length,
                                      QELMailConvertedBytes& out)
{
    if (length > SIZE_MAX - kGrowStep - 1)
        return kQELError_OutOfMemory;
    if (QELError err = out.Reserve(length + kGrowStep + 1))
        return err;
    iconv(fDescriptor, nullptr, nullptr, nullptr, nullptr); // initial shift state

    auto* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    size_t inLeft = length;
    bool flushed = false;
    while (!flushed) {
        // One place stays free for the NUL.
        auto* outStart = reinterpret_cast<char*>(out.fBytes.get() + out.fLength);
        char* outPos = outStart;
        size_t outLeft = out.fCapacity - out.fLength - 1;
        const char* inBefore = in;
        size_t r;
        if (inLeft != 0)
            r = iconv(fDescriptor, &in, &inLeft, &outPos, &outLeft);
        else
            r = iconv(fDescriptor, nullptr, nullptr, &outPos, &outLeft);
        const int error = errno;
        out.fLength += static_cast<size_t>(outPos - outStart);
        if (r != static_cast<size_t>(-1)) {
            flushed = inLeft == 0 && in == inBefore;
            continue;
        }
        if (error == E2BIG) {
            if (QELError err = out.Grow())
                return err;
        } else if (error == EILSEQ && fIgnoreInvalid) {
            // The converter normally skips by itself; make sure it advances.
            if (in == inBefore && inLeft != 0) {
                ++in;
                --inLeft;
            }
        } else if (error == EINVAL && fIgnoreInvalid) {
            inLeft = 0; // an incomplete sequence at the end is dropped
        } else {
            return kQELError_CharsetConversion;
        }
    }

    u8* bytes = out.fBytes.get();
    if (fCheck == Check::ISO2022JP) {
        out.fLength = QELMailRewriteJISOutput(bytes, out.fLength);
        if (!QELMailIsPlainISO2022JP(bytes, out.fLength))
            return kQELError_CharsetConversion;
    } else if (fCheck == Check::ShiftJIS && !QELMailIsPlainShiftJIS(bytes, out.fLength)) {
        return kQELError_CharsetConversion;
    }
    bytes[out.fLength] = 0;
    return kQELError_NoErr;
}

QELError QELMailConvertCharacters(const char* fromCharset, const char* toCharset,
                                  const u8* data, u32 length, u8** output, u32* outputLength,
                                  u8 ignoreInvalid)
{
    if (output)
        *output = nullptr;
    if (outputLength)
        *outputLength = 0;
    if (!fromCharset || !toCharset || !output || !outputLength || (!data && length != 0))
        return kQELError_BadParameters;
    // Names and lengths only: the text may be decrypted content.
    const IconvJournal journal(fromCharset, toCharset, ignoreInvalid != 0, data, length);
    QELMailCharsetConverter converter;
    if (QELError err = converter.Open(fromCharset, toCharset, ignoreInvalid != 0, data, length))
        return err;
    QELMailConvertedBytes converted;
    if (QELError err = converter.Convert(data, length, converted))
        return err;
    if (converted.Length() > UINT32_MAX)
        return kQELError_OutOfMemory;
    *outputLength = static_cast<u32>(converted.Length());
    *output = converted.Release();
    journal.Wrote(*outputLength);
    return kQELError_NoErr;
}

QELError QELMailConvertStringToUTF8(const char* text, char** utf8)
{
    if (!utf8)
        return kQELError_BadParameters;
    *utf8 = nullptr;
    if (!text || !*text)
        return kQELError_NoErr;
    const size_t length = std::strlen(text);
    if (length > UINT32_MAX)
        return kQELError_NoErr;
    const auto* bytes = reinterpret_cast<const u8*>(text);
    if (!qelIsntUTF8String(bytes, static_cast<u32>(length)))
        return kQELError_NoErr;
    u8* converted = nullptr;
    u32 convertedLength = 0;
    const QELError err = QELMailConvertCharacters("shift-jis", "utf-8", bytes,
                                                  static_cast<u32>(length), &converted,
                                                  &convertedLength, 0);
    if (err == kQELError_OutOfMemory)
        return err;
    if (err == kQELError_NoErr)
        *utf8 = reinterpret_cast<char*>(converted);
    return kQELError_NoErr;
}
