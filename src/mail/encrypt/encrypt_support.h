// Pieces the securing formats share: the crypto layer's output held until
// the tree takes it, leaves and multiparts made from literal header texts,
// the TNEF correlator copy and the encoding a part gets before it is
// serialised for the crypto layer. Internal to encrypt/.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <memory>
#include <string_view>

struct QELMailPart;

namespace qelencrypt {

// An output block of QELEncode, freed with QELFreeData unless handed on.
struct SDKOutput {
    void* data = nullptr;
    u32 length = 0;
    SDKOutput() = default;
    ~SDKOutput();
    SDKOutput(const SDKOutput&) = delete;
    SDKOutput& operator=(const SDKOutput&) = delete;
};

struct PartDeleter {
    void operator()(QELMailPart* part) const;
};
using PartPtr = std::unique_ptr<QELMailPart, PartDeleter>;

// The persistent list, or the empty option in its place.
inline QELOptionList* OrNull(QELOptionList* list)
{
    return list ? list : QELONullOption;
}

// A detached leaf of `headerText` (header lines, blank line, and any body
// text after it, copied). With `body` the leaf's body becomes the layer's
// output, which the tree then owns and frees.
QELError NewLeaf(QELContext* context, std::string_view headerText, SDKOutput* body, PartPtr& leaf);
// A detached multipart/<subtype> with "protocol" and, when given, "micalg"
// on its Content-Type (protocol quoted, micalg a token).
QELError NewSecuredMultipart(QELContext* context, const char* subtype, const char* protocol, const char* micalg,
                             PartPtr& multipart);

// The message's non-empty "X-MS-TNEF-Correlator" into a top part not yet
// secured as OpenPGP/MIME or S/MIME that has none, so that the correlator
// travels inside the secured body.
QELError sCopyTNEFCorrelatorToPart(QELContext* context, QELMailPart* part);

// Before a part is serialised for the crypto layer: the correlator, strict
// transfer encoding (no 8-bit), and when signing without encrypting the
// trailing white space of base64 bodies removed, so that the signed bytes
// are the bytes sent.
QELError PrepareForEncode(QELContext* context, QELMailPart* part, bool simplifyBase64);

} // namespace qelencrypt
