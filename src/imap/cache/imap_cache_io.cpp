#include "imap/cache/imap_cache_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "imap/frame/exception.h"

namespace QELProxy {

const char kIMAPCacheMagic[] = "QEL Tesserand IMAP Cache File v1";
static_assert(sizeof(kIMAPCacheMagic) == kIMAPCacheMagicSize);

namespace {

void sFreeMalloc(void* block)
{
    std::free(block);
}

void sFreeSDK(void* block)
{
    QELFreeData(block);
}

} // namespace

IMAPCacheReader::IMAPCacheReader(QELProxyContext* context, IMAPCacheMailbox* mailbox)
    : IMAPCacheIO(context, mailbox), free_(sFreeMalloc)
{
}

IMAPCacheReader::IMAPCacheReader(QELProxyContext* context, IMAPCacheUser* user)
    : IMAPCacheIO(context, user), free_(sFreeMalloc)
{
}

IMAPCacheReader::~IMAPCacheReader()
{
    if (buffer_ != nullptr)
        free_(buffer_);
}

void IMAPCacheReader::Adopt(unsigned char* data, size_t size, IMAPCacheFree release) noexcept
{
    if (buffer_ != nullptr)
        free_(buffer_);
    buffer_ = data;
    size_ = data != nullptr ? size : 0;
    offset_ = 0;
    free_ = release != nullptr ? release : sFreeSDK;
}

void IMAPCacheReader::Limit(size_t size) noexcept
{
    if (size < size_)
        size_ = size;
    if (offset_ > size_)
        offset_ = size_;
}

std::string_view IMAPCacheReader::Token(unsigned char end)
{
    if (buffer_ == nullptr || offset_ >= size_)
        QEL_THROW("IMAPCacheReader::Token", kQELError_CorruptRecord);
    const unsigned char* start = buffer_ + offset_;
    const void* found = std::memchr(start, end, size_ - offset_);
    if (found == nullptr)
        QEL_THROW("IMAPCacheReader::Token", kQELError_CorruptRecord);
    const size_t length = static_cast<const unsigned char*>(found) - start;
    offset_ += length + 1;
    return {reinterpret_cast<const char*>(start), length};
}

void IMAPCacheReader::ReadDec64(unsigned long long* value, unsigned char* unknown)
{
    if (value == nullptr || unknown == nullptr)
        QEL_THROW("IMAPCacheReader::ReadDec64", kQELError_BadParameters);
    *value = 0;
    *unknown = 0;
    const std::string_view token = Token(' ');
    if (token == "?") {
        *unknown = 1;
        return;
    }
    unsigned long long accumulated = 0;
    for (const char c : token) {
        if (c < '0' || c > '9')
            QEL_THROW("IMAPCacheReader::ReadDec64", kQELError_CorruptRecord);
        // Wraps as the unsigned 64-bit field it is.
        accumulated = accumulated * 10 + static_cast<unsigned>(c - '0');
    }
    *value = accumulated;
}

void IMAPCacheReader::ReadDec32(unsigned int* value, unsigned char* unknown)
{
    if (value == nullptr || unknown == nullptr)
        QEL_THROW("IMAPCacheReader::ReadDec32", kQELError_BadParameters);
    unsigned long long wide = 0;
    ReadDec64(&wide, unknown);
    *value = static_cast<unsigned int>(wide);
}

void IMAPCacheReader::ReadHex32(unsigned int* value)
{
    if (value == nullptr)
        QEL_THROW("IMAPCacheReader::ReadHex32", kQELError_BadParameters);
    const std::string_view token = Token(' ');
    if (token.size() != 8)
        QEL_THROW("IMAPCacheReader::ReadHex32", kQELError_CorruptRecord);
    unsigned int result = 0;
    for (const char c : token) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else
            QEL_THROW("IMAPCacheReader::ReadHex32", kQELError_CorruptRecord);
        result = result << 4 | digit;
    }
    *value = result;
}

void IMAPCacheReader::ReadBool(bool* value)
{
    if (value == nullptr)
        QEL_THROW("IMAPCacheReader::ReadBool", kQELError_BadParameters);
    unsigned char c = 0;
    ReadBytes(&c, 1);
    if (c != 'T' && c != 'F')
        QEL_THROW("IMAPCacheReader::ReadBool", kQELError_CorruptRecord);
    *value = c == 'T';
}

void IMAPCacheReader::ReadString(std::string& out)
{
    const std::string_view token = Token('\0');
    out.assign(token.data(), token.size());
}

void IMAPCacheReader::ReadString(Buffer<unsigned char, MallocAllocator>& out)
{
    out.reset();
    const std::string_view token = Token('\0');
    if (!token.empty())
        std::memcpy(out.alloc(token.size()), token.data(), token.size());
}

void IMAPCacheReader::ReadSecureString(Buffer<unsigned char, QELSecureAllocator>& out)
{
    out.reset();
    const std::string_view token = Token('\0');
    if (!token.empty())
        std::memcpy(out.alloc(token.size()), token.data(), token.size());
}

void IMAPCacheReader::ReadBytes(unsigned char* out, size_t count)
{
    if (out == nullptr && count != 0)
        QEL_THROW("IMAPCacheReader::ReadBytes", kQELError_BadParameters);
    if (count > size_ - offset_)
        QEL_THROW("IMAPCacheReader::ReadBytes", kQELError_CorruptRecord);
    if (count != 0)
        std::memcpy(out, buffer_ + offset_, count);
    offset_ += count;
}

void IMAPCacheReader::SkipBytes(size_t count)
{
    if (count > size_ - offset_)
        QEL_THROW("IMAPCacheReader::SkipBytes", kQELError_CorruptRecord);
    offset_ += count;
}

void IMAPCacheReader::SetOffset(size_t offset)
{
    if (offset > size_)
        QEL_THROW("IMAPCacheReader::SetOffset", kQELError_BufferTooSmall);
    offset_ = offset;
}

IMAPCacheWriter::IMAPCacheWriter(QELProxyContext* context, IMAPCacheMailbox* mailbox)
    : IMAPCacheIO(context, mailbox)
{
}

IMAPCacheWriter::IMAPCacheWriter(QELProxyContext* context, IMAPCacheUser* user,
                                 unsigned char secure)
    : IMAPCacheIO(context, user), secure_(secure != 0)
{
}

IMAPCacheWriter::~IMAPCacheWriter()
{
    if (buffer_ == nullptr)
        return;
    if (secure_)
        QELFreeData(buffer_);
    else
        std::free(buffer_);
}

void IMAPCacheWriter::Grow(size_t needed)
{
    size_t grown = capacity_ / 2 <= (SIZE_MAX - 1024) / 3 ? capacity_ * 3 / 2 + 1024 : SIZE_MAX;
    size_t capacity = needed;
    if (grown > capacity)
        capacity = grown;
    if (capacity < 4096)
        capacity = 4096;
    if (secure_) {
        if (buffer_ == nullptr) {
            void* block = QELNewSecureData(QELGetDefaultMemoryMgr(), capacity, 0);
            if (block == nullptr)
                throw std::bad_alloc();
            buffer_ = static_cast<unsigned char*>(block);
        } else {
            void* block = buffer_;
            if (QELReallocData(&block, capacity) != 0)
                throw std::bad_alloc();
            buffer_ = static_cast<unsigned char*>(block);
        }
    } else {
        void* block = std::realloc(buffer_, capacity);
        if (block == nullptr)
            throw std::bad_alloc();
        buffer_ = static_cast<unsigned char*>(block);
    }
    capacity_ = capacity;
}

void IMAPCacheWriter::WriteBytes(const unsigned char* data, size_t length)
{
    if (data == nullptr && length != 0)
        QEL_THROW("IMAPCacheWriter::WriteBytes", kQELError_BadParameters);
    if (length > SIZE_MAX - offset_)
        throw std::bad_alloc();
    const size_t end = offset_ + length;
    if (end > used_ && end > capacity_)
        Grow(end);
    if (length != 0)
        std::memcpy(buffer_ + offset_, data, length);
    offset_ = end;
    if (end > used_)
        used_ = end;
}

void IMAPCacheWriter::WriteDec32(unsigned int value)
{
    WriteDec64(value);
}

void IMAPCacheWriter::WriteDec64(unsigned long long value)
{
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%llu ", value);
    WriteBytes(reinterpret_cast<const unsigned char*>(text), size_t(length));
}

void IMAPCacheWriter::WriteHex32(unsigned int value)
{
    char text[12];
    const int length = std::snprintf(text, sizeof text, "%08x ", value);
    WriteBytes(reinterpret_cast<const unsigned char*>(text), size_t(length));
}

void IMAPCacheWriter::WriteBool(bool value)
{
    const unsigned char c = value ? 'T' : 'F';
    WriteBytes(&c, 1);
}

void IMAPCacheWriter::WriteUnknown()
{
    WriteBytes(reinterpret_cast<const unsigned char*>("? "), 2);
}

void IMAPCacheWriter::WriteString(const std::string& text)
{
    WriteBytes(reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1);
}

void IMAPCacheWriter::WriteString(const Buffer<unsigned char, MallocAllocator>& bytes)
{
    WriteSecureString(bytes.data(), bytes.size());
}

void IMAPCacheWriter::WriteSecureString(const Buffer<unsigned char, QELSecureAllocator>& bytes)
{
    WriteSecureString(bytes.data(), bytes.size());
}

void IMAPCacheWriter::WriteSecureString(const unsigned char* data, size_t length)
{
    if (data == nullptr)
        QEL_THROW("IMAPCacheWriter::WriteSecureString", kQELError_BadParameters);
    static const unsigned char nul = 0;
    WriteBytes(data, length);
    WriteBytes(&nul, 1);
}

void IMAPCacheWriter::SetOffset(size_t offset)
{
    if (offset > used_)
        QEL_THROW("IMAPCacheWriter::SetOffset", kQELError_BadParameters);
    offset_ = offset;
}

} // namespace QELProxy
