// Signature status flags: the status of a result and the first problem of
// its key, in the order that decides which problem shows.
#include "mail/annotate/annotation_status.h"

#include "mail/annotate/annotation_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace qeltest {
namespace {

TEST(AnnotationStatus, FlagsTable)
{
    struct Case {
        const char* name;
        std::function<QELMailAnnotationPtr()> make;
        u32 flags;
        bool imperfect;
    } const cases[] = {
        {"no result", [] { return QELMailAnnotationPtr(); }, 0, false},
        {"no format", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->securityFormat = 0;
             return a;
         }, 0, false},
        {"format 99 encrypted", [] {
             QELMailAnnotationPtr a = EncryptedResult();
             a->securityFormat = kQELMailSecurityFormat_None;
             return a;
         }, 0, false},
        {"format 99 signed", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->securityFormat = kQELMailSecurityFormat_None;
             return a;
         }, 0, false},
        {"format 99 neither", [] {
             QELMailAnnotationPtr a = UnprotectedResult();
             a->securityFormat = kQELMailSecurityFormat_None;
             return a;
         }, 0x30, false},
        // Problems belong to signed results: an unsigned one has no key.
        {"unprotected", [] { return UnprotectedResult(); }, 0x30, false},
        {"encrypted only", [] { return EncryptedResult(); }, 0x30, false},
        {"good", [] { return SignedResult("A"); }, 0x10, false},
        {"bad", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->verified = 0;
             return a;
         }, 0x20, true},
        {"unknown key before revoked", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->knownKey = 0;
             a->keyRevoked = 1;
             return a;
         }, 0x15, true},
        {"bad from an unknown key", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->knownKey = 0;
             a->verified = 0;
             return a;
         }, 0x25, true},
        {"revoked before expired", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->keyRevoked = 1;
             a->keyExpired = 1;
             return a;
         }, 0x11, true},
        {"expired before validity", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->keyExpired = 1;
             a->keyValidity = 1;
             return a;
         }, 0x12, true},
        {"validity before address", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->keyValidity = 2;
             a->mismatchedKey = 1;
             return a;
         }, 0x13, true},
        {"mismatched address, good", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->mismatchedKey = 1;
             return a;
         }, 0x14, true},
        {"mismatched address, bad", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->mismatchedKey = 1;
             a->verified = 0;
             return a;
         }, 0x23, true},
        {"signed and encrypted", [] {
             QELMailAnnotationPtr a = SignedResult("A");
             a->encrypted = 1;
             return a;
         }, 0x10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QELMailAnnotationPtr a = c.make();
        const u32 flags = QELMailGetSignatureStatusFlags(a.get());
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(QELMailIsSignatureStatusImperfect(flags), c.imperfect);
    }
}

} // namespace
} // namespace qeltest
