// Byte holders of the mail tree: an I/O vector owned by its record, the
// exact source bytes a record was built from, and the shared copy of the
// input that a tree built with copying refers to.
#pragma once

#include "QELtypes.h"
#include "core/buffers/iovec.h"

#include <memory>

// A QELIOVec held by value and released with the record that holds it.
struct QELMailBytes {
    QELIOVec v{};

    QELMailBytes() = default;
    ~QELMailBytes() { QELFreeIOVecData(&v); }
    QELMailBytes(const QELMailBytes&) = delete;
    QELMailBytes& operator=(const QELMailBytes&) = delete;

    QELIOVec* get() { return &v; }
    const QELIOVec* get() const { return &v; }
    void Clear() { QELFreeIOVecData(&v); }
    u32 Size() const { return QELIOVecCountBytes(&v); }
    bool Empty() const { return v.count == 0; }
};

// The bytes a record was built from, kept while nothing in or below the
// record changed: an unchanged record is written from them byte for byte.
struct QELMailExactBytes {
    QELMailBytes bytes;
    bool valid = false;

    void Drop()
    {
        bytes.Clear();
        valid = false;
    }
};

// One copy of the input shared by every record built from it with copying;
// the records refer into it and keep it alive. Null for records that refer
// to the caller's bytes.
using QELMailBacking = std::shared_ptr<const u8[]>;

// A backing holding a copy of `length` bytes; null without memory.
QELMailBacking QELMailNewBacking(const u8* data, u32 length);
