// Read-only tests of whether a part or message of the mail tree is already
// encrypted or signed, and in which security format: the armored-text test,
// S/MIME and OpenPGP/MIME structures, whole messages encrypted as a file
// (QEL-EML), detached signature files and multipart/encrypted that an
// Exchange plug-in rebuilt. Nothing here changes the tree or the written
// message; decoded-body caches built on the way stay. Every test clears its
// out flag first; -12000 without one, and for a part kind other than leaf,
// multipart and embedded message. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "mail/tree/mail_annotation.h"

struct QELMailPart;
struct QELMailMessage;

// 'E' QEL-EML, 'S' S/MIME, 'M' OpenPGP/MIME, 'L' partitioned, 99 none (the
// kQELMailSecurityFormat_ constants of mail_annotation.h).
using QELMailSecurityFormat = u32;

// A missing part is not secured. With `anyPart` a multipart is secured when
// any child is; otherwise all of them must be (a TNEF companion after a
// secured first child counts as secured). `acceptSigned` counts signed
// content as secured. Journal node "AlreadySecured" with "secure".
QELError QELMailIsPartSecured(QELMailPart* part, u8 acceptSigned, u8 anyPart, u8* secured);
// The top part, without `anyPart`. -12000 without a message.
QELError QELMailIsMessageSecured(QELMailMessage* message, u8 acceptSigned, u8* secured);

// multipart/encrypted with protocol application/pgp-encrypted; with
// `acceptSigned` multipart/signed with an OpenPGP or S/MIME signature
// protocol; or a multipart/encrypted rebuilt by Exchange.
QELError QELMailMultipartIsSMIMEOrQELMIMESecured(QELMailPart* multipart, u8 acceptSigned, u8* secured);
// Only the multipart/signed case of the test above.
QELError QELMailMultipartIsSMIMESecured(QELMailPart* multipart, u8 acceptSigned, u8* secured);
// A top part of type application/(x-)pkcs7-mime, or a multipart top part
// that QELMailMultipartIsSMIMESecured accepts.
QELError QELMailIsMessageSecuredSMIME(QELMailMessage* message, u8 acceptSigned, u8* secured);

// Whether the part is secured with `format` (99: with nothing, i.e.
// QELMailGetPartSecurityFormat gives 99). -12000 without part.
QELError QELMailIsPartSecuredWith(QELMailPart* part, QELMailSecurityFormat format, u8* secured);
// The first of 'E', 'S', 'M', 'L' that the part is secured with, else 99.
QELError QELMailGetPartSecurityFormat(QELMailPart* part, QELMailSecurityFormat* format);

// Whether the part holds signed content: a detached signature file beside
// it, clear-signed text, a binary OpenPGP body whose first section is
// signed data or a detached signature (the crypto layer only classifies it:
// no key is looked up and nothing is verified), or multipart/signed.
// `context` is needed for binary leaves; `flag` is only passed down.
// Journal node "AlreadySigned" with "signed".
QELError QELMailIsPartSigned(QELContext* context, QELMailPart* part, u8 flag, u8* isSigned);
QELError QELMailIsMessageSigned(QELContext* context, QELMailMessage* message, u8 flag, u8* isSigned);

// A whole message encrypted as a file: a "-----BEGIN PGP MESSAGE-----" line
// whose armor headers hold "Content: QEL-EML" (ignoring case). A line break
// is at most one CR and one LF, in either order. -12000 without the out
// flag, or without data of non-zero length.
QELError QELMailIsBufferQELEML(const u8* data, u32 length, u8* isEML);
// Whether a leaf at or below the part named "*.qel" holds such a buffer.
QELError QELMailIsPartQELEMLSecured(QELMailPart* part, u8* secured);

// The attachment of the part's message named like the part's file name
// plus ".sig" (ignoring case; the last one in document order), or null.
// Errors of the walk are returned.
QELError QELMailFindDetachedSignatureForPart(QELMailPart* part, QELMailPart** signature);

// A multipart/mixed holding exactly one application/pgp-encrypted and one
// application/octet-stream child, whose application/pgp-encrypted children
// all say "Version: 1": the multipart/encrypted that an Exchange plug-in
// turned into multipart/mixed.
bool sIsExchangePluginModifiedMultipartEncrypted(QELMailPart* part);
