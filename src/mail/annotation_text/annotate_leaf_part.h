// Annotating one leaf part: plain text and text/enriched get the lines as
// sections of their own, HTML as coloured blocks around a bordered body,
// RTF through a hook a host may install. Internal to the library.
#pragma once

#include "QELproxy.h"
#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailPart;
struct QELMailLeafPartSection;

// The RTF hook: head and foot text (each NUL-terminated), the RTF body, and
// out pointers for the new body (a standard-allocator buffer the library
// takes over) and its length.
using QELMailRTFAnnotationProc = QELError (*)(const char* head, const char* foot, const u8* body, u32 length,
                                              u8** newBody, u32* newLength, void* userValue);

// Annotates the leaf at `level` by its content class; a null part or an
// attachment is left alone (0).
QELError QELMailAnnotateLeafPart(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                 u32 level);
// Installs (or, with null, removes) the RTF hook for the whole process. The
// procedure and its user value are published together, so a thread that
// annotates meanwhile sees one pair or the other, never a mix.
QELError QELMailAnnotateSetRTFAnnotationProc(QELMailRTFAnnotationProc procedure, void* userValue);

// For the files of this step.
QELError QELMailAnnotateTextPlainPartInt(QELContext* context, QELMailPart* part,
                                         const QELMailAnnotationSummary* summary, u32 level, u8 enriched);
QELError QELMailAnnotateHTMLPartInt(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                    u32 level);
QELError QELMailAnnotateRTFPartInt(QELContext* context, QELMailPart* part, const QELMailAnnotationSummary* summary,
                                   u32 level);
// The result that reads for a section: its own, else the nearest ancestor
// multipart's.
const QELMailAnnotation* QELMailSectionResultInt(QELMailPart* part, const QELMailLeafPartSection& section);
