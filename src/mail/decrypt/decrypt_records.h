// The records of one decrypt-and-verify run and of each decode inside it,
// shared by the files of decrypt/. Internal to decrypt/.
#pragma once

#include <vector>

#include "QELsdk.h"
#include "QELtypes.h"
#include "mail/decrypt/decrypt_message.h"

struct QELMailAnnotation;
struct QELMailPart;

// The run: passed to every step of the walk.
struct QELMailDecryptAndVerifyContext {
    QELContext* sdkContext;
    char* senderAddress;          // owned copy (malloc), or none
    QELKeySet* recipientKeySet;   // owned until handed to the caller
    QELMailDecryptAndVerifyOptions* options;
    QELMailDecryptAndVerifyResult* result;
    // What every output buffer of the run may still take, in bytes: a
    // small message of nested or compressed layers must not make the run
    // hold more than one decode's cap at once.
    u64 outputBudget;
    // Levels of the walk above the part being walked; a message encrypted
    // in layers re-enters the walk once per layer.
    u32 walkDepth;
    // Parts normalisation moved into an alternative (an invitation that
    // travels with the HTML body): compared by address before they are
    // walked, never dereferenced from here.
    std::vector<const QELMailPart*> movedCompanions;
};

// One section of a decode, in the order the crypto layer reports them.
struct QELProxyMailDecryptSection {
    char* fileName;   // UTF-8, owned (malloc)
    u8* output;       // crypto-layer block, or the borrowed signed data
    u32 outputLength;
    char* charset;    // owned (malloc)
    QELMailAnnotation* annotation;
};

// The bookkeeping of one decode.
struct QELMailDecryptData {
    QELMailDecryptAndVerifyContext* context;
    u32 format;  // 'L', 'M' or 'S'; 'E' once the armor says so
    u32 sectionCount;
    QELProxyMailDecryptSection** sections;
    u8 secured;
    const u8* signedData;  // borrowed
    u32 signedDataLength;
    QELKeyDB* recipientsKeyDB;  // one reference
    QELMailAnnotation* wrapperAnnotation;  // owned clone
};

inline QELProxyMailDecryptSection* QELMailLastDecryptSection(QELMailDecryptData* data)
{
    return data->sectionCount == 0 ? nullptr : data->sections[data->sectionCount - 1];
}

// Zeroes the record; with a context also sets it, the format and a clone of
// the wrapper annotation (-11999 when the clone fails).
QELError sInitializeQELMailDecryptData(QELMailDecryptAndVerifyContext* context, u32 format,
                                       QELMailDecryptData* data, const QELMailAnnotation* wrapperAnnotation);
// Frees the sections (file name, charset, annotation, output unless it is
// the signed data), the array, the recipients' database and the wrapper
// annotation, and zeroes the record.
void sFreeDecryptData(QELMailDecryptData* data);
// Appends a zeroed section whose annotation carries the decode's format.
QELError sAppendDecryptSection(QELMailDecryptData* data);
// Releases a section's output (unless it is the signed data) and clears it.
void sReleaseSectionOutput(QELMailDecryptData* data, QELProxyMailDecryptSection* section);

// Releases `data` on scope exit.
class QELMailDecryptDataHolder {
public:
    QELMailDecryptDataHolder() : fData{} {}
    ~QELMailDecryptDataHolder() { sFreeDecryptData(&fData); }
    QELMailDecryptDataHolder(const QELMailDecryptDataHolder&) = delete;
    QELMailDecryptDataHolder& operator=(const QELMailDecryptDataHolder&) = delete;
    QELMailDecryptData* get() { return &fData; }
    QELMailDecryptData* operator->() { return &fData; }

private:
    QELMailDecryptData fData;
};
