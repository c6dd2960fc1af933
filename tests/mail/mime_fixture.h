// A message view over read-only memory: any write into the message bytes
// would fault, so every test through it also checks that the views leave
// the caller's buffer alone. The bytes alone serve other read-only tests.
#pragma once

#include "mail/mime/mime_message.h"

#include "QELsdk.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

// Bytes on read-only pages, ending right before an inaccessible page: a
// write into them or a read past their end faults.
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(std::string_view text) : length_(text.size())
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = ((text.size() + page - 1) / page + 1) * page;
        void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        bytes_ = static_cast<u8*>(memory) + (mapped_ - page - text.size());
        std::memcpy(bytes_, text.data(), text.size());
        mprotect(memory, mapped_ - page, PROT_READ);
        mprotect(static_cast<u8*>(memory) + mapped_ - page, page, PROT_NONE);
        base_ = memory;
    }
    ~ReadOnlyBytes() { munmap(base_, mapped_); }
    ReadOnlyBytes(const ReadOnlyBytes&) = delete;
    ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;

    const u8* bytes() const { return bytes_; }
    size_t length() const { return length_; }

private:
    size_t length_;
    size_t mapped_ = 0;
    void* base_ = nullptr;
    u8* bytes_ = nullptr;
};

class ReadOnlyMessage {
public:
    explicit ReadOnlyMessage(std::string_view text) : bytes_(text)
    {
        EXPECT_EQ(QELNewContext(kQELAPIVersion, &context_), 0);
        EXPECT_EQ(QELMIMENewMessage(context_, bytes_.bytes(), static_cast<u32>(bytes_.length()), &message_), 0);
    }
    ~ReadOnlyMessage()
    {
        QELMIMEFreeMessage(message_);
        QELFreeContext(context_);
    }
    ReadOnlyMessage(const ReadOnlyMessage&) = delete;
    ReadOnlyMessage& operator=(const ReadOnlyMessage&) = delete;

    QELMIMEMessage* message() const { return message_; }
    QELContext* context() const { return context_; }
    const u8* bytes() const { return bytes_.bytes(); }
    size_t length() const { return bytes_.length(); }
    QELMIMEPart* top() const
    {
        QELMIMEPart* part = nullptr;
        EXPECT_EQ(QELMIMEMessagePeekTopPart(message_, &part), 0);
        return part;
    }

private:
    ReadOnlyBytes bytes_;
    QELContext* context_ = nullptr;
    QELMIMEMessage* message_ = nullptr;
};

inline std::string Text(const u8* data, u32 length)
{
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string("<null>");
}
