// Journal nodes of the mail tree's operations. With the journal library
// loaded, an operation opens a labelled "here" node (source line, the tree's
// source name and the label) under the current journal and keeps it current
// until it returns, so whatever is journaled meanwhile nests inside it.
// Without the journal library none of this does more than one test.
#pragma once

#include "QELtypes.h"

// The source name the tree's "here" nodes carry.
inline constexpr const char* kQELMailJournalSource = "libs2/mail/osx/../src/qelMailMIME";

// A "here" node, current from construction to destruction.
class QELMailJournalHere {
public:
    QELMailJournalHere(const char* label, u32 line);
    ~QELMailJournalHere();
    QELMailJournalHere(const QELMailJournalHere&) = delete;
    QELMailJournalHere& operator=(const QELMailJournalHere&) = delete;
    // 0 without journal.
    u64 Node() const { return mNode; }

private:
    u64 mNode = 0;
};

// A named node, current from construction to destruction (0 without
// journal).
class QELMailJournalScope {
public:
    explicit QELMailJournalScope(const char* name);
    ~QELMailJournalScope();
    QELMailJournalScope(const QELMailJournalScope&) = delete;
    QELMailJournalScope& operator=(const QELMailJournalScope&) = delete;
    u64 Node() const { return mNode; }

private:
    u64 mNode = 0;
};

// A "here" note that is not kept current: line, source name and label.
void QELMailJournalNote(const char* label, u32 line);

struct QELMailAnnotation;
struct QELMailPart;

// The input of a build from bytes, on its node: the integer "read" (the
// length) and a "buff" child with "len" and the bytes, which are shown only
// as mail/tree/mail_dump_policy.h allows (`annotation` is the one the build hands
// to the new parts).
void QELMailJournalInput(u64 node, const u8* data, u32 length,
                         const QELMailAnnotation* annotation);
// A name the operation on `node` gives `part`, as the text `label`: withheld
// when the part holds decrypted content.
void QELMailJournalName(u64 node, const char* label, const char* name, const QELMailPart* part);
// The outcome of a body cache build, on its node: the integer "write" (the
// length) and a "buff" child with "len" and the cached bytes, shown as the
// policy allows for `part`.
void QELMailJournalCachedBody(u64 node, const QELMailPart* part, const u8* data, u32 length);

#define QEL_MAIL_JOURNAL_HERE(label) QELMailJournalHere qelMailJournalHere_((label), __LINE__)
