// Protected structures whose content is a whole MIME entity or a whole
// message: OpenPGP/MIME, S/MIME, the replacement that puts the decoded
// entity back in the tree, and the promotion of a message that was
// encrypted as a file. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"
#include "mail/edit/tree_edits.h"
#include "mail/tree/mail_tree.h"

#include <memory>

// Detached parts and messages made here, freed unless handed on.
struct QELMailOwnedPartDeleter {
    void operator()(QELMailPart* part) const { QELMailDeletePart(part); }
};
struct QELMailOwnedMessageDeleter {
    void operator()(QELMailMessage* message) const { QELMailDeleteMessage(message); }
};
using QELMailOwnedPart = std::unique_ptr<QELMailPart, QELMailOwnedPartDeleter>;
using QELMailOwnedMessage = std::unique_ptr<QELMailMessage, QELMailOwnedMessageDeleter>;

// multipart/signed or multipart/encrypted with the OpenPGP protocols.
QELError sDecryptAndVerifyQELMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8 isSigned,
                                      u8* changed);
// application/pkcs7-mime bodies and files, and S/MIME multipart/signed.
QELError sDecryptAndVerifySMIMEPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8 isSigned,
                                    u8* changed);
// True for a name whose text after the last '.' is "p7m", "p7s" or "p7c".
bool sIsSMIMEFileName(const char* name);

// Each section's output, parsed as a MIME entity and walked, takes the
// part's place. The old part is deleted; *part then names the new part,
// or none when the new parts were spliced into the parent (they stand
// there and are not walked again). On failure nothing changes.
QELError sReplaceMailMIMEPartWithFullPartDecryptData(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                                     QELMailDecryptData* data);
// The same, leaving the old part detached and the caller's; *made is the
// new part, or none when it was spliced into the parent.
QELError sReplaceWithFullPartDetachingOld(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                          QELMailDecryptData* data, QELMailPart** made);
// A section that is a whole message (format 'E') becomes an embedded
// message in the part's place: *made is it (the old part is detached and
// the caller's), or stays none when no section is one.
QELError sReplaceWithQELEMLSection(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                   QELMailDecryptData* data, QELMailPart** made);
// A leaf whose restored headers make a multipart or a message: the one
// section's output goes under that header block and replaces the part as a
// whole entity. -12569 for more than one section that is not blank.
QELError sReplaceWithRestoredWholePart(QELMailDecryptAndVerifyContext* context, QELMailPart* part,
                                       QELMailDecryptData* data, const u8* headerBlock, u32 headerLength,
                                       QELMailPart** made);

// Makes a decrypted whole message found in `message` the message itself.
// `sender` is the address the run's signatures were checked against; none:
// the first mailbox of the message's From.
QELError sPromoteQELEMLParts(QELMailDecryptAndVerifyContext* context, QELMailMessage* message, const char* sender);
// Gives `to` the result of `from` (merged into its own, or set).
QELError sSetOrMergeAnnotation(QELContext* context, QELMailPart* from, QELMailPart* to);

// Bytes of nothing but space, tab, CR and LF.
bool sIsBlank(const u8* bytes, u32 length);
