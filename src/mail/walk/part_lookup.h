// Finding a part of the mail tree by its file name or its Content-ID.
#pragma once

struct QELMailPart;

// The part itself when its file name equals `fileName` ignoring case, else
// the first match among a multipart's children, depth first. Embedded
// messages are not searched. Null when not found.
QELMailPart* QELMailFindPartByFileName(QELMailPart* part, const char* fileName);

// The part whose "Content-ID" value equals `contentID` ignoring case (the
// angle brackets belong to the value): the part itself, else a multipart's
// children in order, else the top part of an embedded message.
QELMailPart* QELMailFindPartByContentID(QELMailPart* part, const char* contentID);
