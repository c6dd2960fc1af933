// Conversion of text between character sets through iconv, with the
// Japanese handling mail needs: ISO-2022-JP is read and written through
// ISO-2022-JP-3 and Shift_JIS through Shift_JISX0213, and characters that
// plain ISO-2022-JP or Shift_JIS cannot carry are refused (-11937) rather
// than written in a form the reader would take for other characters.
#pragma once

#include "QELtypes.h"

#include <iconv.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

// Converts `length` bytes from `fromCharset` to `toCharset`. The output is a
// new malloc block with a NUL behind the data (not counted). With
// `ignoreInvalid`, bytes that cannot be read or written are dropped.
// -12000 missing argument, -11999 no memory, -11937 the text cannot be
// represented in the target or the pair is unknown (a name that is not a
// plain charset token is unknown).
QELError QELMailConvertCharacters(const char* fromCharset, const char* toCharset,
                                  const u8* data, u32 length, u8** output, u32* outputLength,
                                  u8 ignoreInvalid);

// A new UTF-8 copy of `text` when it is not empty and not well-formed UTF-8:
// such text in a header is taken for Shift_JIS. *utf8 stays null when the
// text is empty, already UTF-8 or cannot be read as Shift_JIS (result 0).
// -12000 without `utf8`, -11999 without memory.
QELError QELMailConvertStringToUTF8(const char* text, char** utf8);

// Bytes produced by a conversion, in a malloc block that can be handed on.
class QELMailConvertedBytes {
public:
    const u8* Data() const { return fBytes.get(); }
    size_t Length() const { return fLength; }
    // Hands the block (NUL-terminated) to the caller.
    u8* Release();

private:
    friend class QELMailCharsetConverter;
    struct FreeDeleter {
        void operator()(u8* p) const { std::free(p); }
    };
    std::unique_ptr<u8, FreeDeleter> fBytes;
    size_t fCapacity = 0;
    size_t fLength = 0;

    QELError Reserve(size_t capacity);
    QELError Grow();
};

// One conversion opened once and applied to several complete pieces of
// text (each starts in the initial shift state and is flushed at its end),
// as encoded header words need.
class QELMailCharsetConverter {
public:
    QELMailCharsetConverter() = default;
    ~QELMailCharsetConverter();
    QELMailCharsetConverter(const QELMailCharsetConverter&) = delete;
    QELMailCharsetConverter& operator=(const QELMailCharsetConverter&) = delete;

    // `sample` decides how a source labelled "iso-2022-jp" is read.
    QELError Open(const char* fromCharset, const char* toCharset, bool ignoreInvalid,
                  const u8* sample, size_t sampleLength);
    QELError Convert(const u8* data, size_t length, QELMailConvertedBytes& out);

private:
    enum class Check { None, ISO2022JP, ShiftJIS };
    iconv_t fDescriptor = reinterpret_cast<iconv_t>(-1);
    std::string fTargetSpec; // as given to iconv, "//IGNORE" included
    std::string fSource;
    bool fIgnoreInvalid = false;
    bool fRewriteJISInput = false;
    Check fCheck = Check::None;

    QELError Run(const u8* data, size_t length, QELMailConvertedBytes& out);
    void Close();
};
