// The partitioned format's test messages; see partitioned_shapes.h.
#include "mail/encrypt/partitioned_shapes.h"

#include "mail/codec/base64.h"
#include "mail/tnef/tnef_writer.h"

#include <cstdlib>

namespace partitionedshapes {

const std::string kReportBytes = [] {
    std::string bytes = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\r\n";
    bytes += '\0';
    bytes += "\x01\xff\xfe binary\r\n\r\n-- \n" + std::string(300, 'x') + "%%EOF\n";
    return bytes;
}();

const std::string kTNEFRTF = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\par the body}";
const std::string kTNEFScan("%PDF-1.4 scan\r\n\x00\x01\xff", 18);
const std::string kTNEFSheet = "a,b,c\n1,2,3\n";

namespace {

constexpr const char* kHead = "From: alice@example.com\r\n"
                              "To: bob@example.com\r\n"
                              "Subject: plans\r\n"
                              "MIME-Version: 1.0\r\n";

std::string Base64(const std::string& data)
{
    char* text = nullptr;
    u32 length = 0;
    if (QELMailBase64Encode(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), 1, &text,
                            &length) != 0)
        return "";
    std::string out(text, length);
    std::free(text);
    return out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0 ? out : out + "\r\n";
}

std::string Latin1Body()
{
    return std::string("Content-Type: text/plain; charset=iso-8859-1\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\n") +
           kLatin1Text + "\r\n";
}

std::string Report()
{
    return "Content-Type: application/pdf; name=report.pdf\r\n"
           "Content-Disposition: attachment; filename=report.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(kReportBytes);
}

std::string AlternativeBody()
{
    return std::string("Content-Type: multipart/alternative; boundary=alt\r\n\r\n"
                       "--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n") +
           kUTF8Text + "\r\n--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n" + kHTMLText +
           "\r\n--alt--\r\n";
}

// An RTF body first, then scan.pdf and a CSV whose long name wins over its
// title.
std::string TNEFPart()
{
    using namespace qeltest;
    const MAPIBlock message = MAPIBlock().Counted(kTagRTFCompressed, {CompressRTF(kTNEFRTF)});
    const MAPIBlock props = MAPIBlock().String(kTagLongFileName, "figures.csv");
    const std::string tnef = TNEFWriter()
                                 .MessageHead()
                                 .MessageProperties(message)
                                 .Attachment("scan.pdf", &kTNEFScan)
                                 .Attachment("FIGURE~1.CSV", &kTNEFSheet, &props)
                                 .Stream();
    return "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64(tnef);
}

std::string Mixed(std::initializer_list<std::string> parts)
{
    std::string text = std::string(kHead) + "Content-Type: multipart/mixed; boundary=outer\r\n\r\n";
    for (const std::string& part : parts)
        text += "--outer\r\n" + part;
    return text + "--outer--\r\n";
}

} // namespace

const char* ShapeName(ShapeKind kind)
{
    switch (kind) {
    case ShapeKind::TextAndReport: return "text and report";
    case ShapeKind::AlternativeAndAttachments: return "alternative and attachments";
    case ShapeKind::Alternative: return "alternative";
    case ShapeKind::SingleAttachment: return "single attachment";
    case ShapeKind::AppleDouble: return "appledouble";
    case ShapeKind::NonMIME: return "non-MIME";
    case ShapeKind::ClearSignLines: return "clear-sign lines";
    case ShapeKind::WinmailTextReport: return "winmail.dat, text and report";
    case ShapeKind::TNEFTextReport: return "TNEF, text and report";
    }
    return "?";
}

std::string Shape(ShapeKind kind)
{
    switch (kind) {
    case ShapeKind::TextAndReport: return Mixed({Latin1Body(), Report()});
    case ShapeKind::AlternativeAndAttachments:
        return Mixed({AlternativeBody(),
                      "Content-Type: text/plain; charset=us-ascii\r\n"
                      "Content-Disposition: attachment; filename=notes\r\n\r\nremember the milk\r\n",
                      "Content-Type: image/jpeg\r\nContent-Disposition: attachment; filename=photo\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" +
                          Base64("\xff\xd8\xff\xe0 jpeg"),
                      "Content-Type: application/pdf\r\n\r\n%PDF-inline\r\n",
                      std::string("Content-Type: text/html\r\n\r\n") + kHTMLText + "\r\n"});
    case ShapeKind::Alternative: return std::string(kHead) + AlternativeBody();
    case ShapeKind::SingleAttachment:
        return std::string(kHead) + "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               Base64(kReportBytes);
    case ShapeKind::AppleDouble:
        return Mixed({Latin1Body(),
                      "Content-Type: multipart/appledouble; boundary=ad\r\n\r\n"
                      "--ad\r\nContent-Type: application/applefile\r\n\r\nresource fork\r\n"
                      "--ad\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
                      "Content-Disposition: attachment; filename=data.bin\r\n\r\ndata fork\r\n--ad--\r\n"});
    case ShapeKind::NonMIME:
        return "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: plain\r\n\r\nJust text.\r\n";
    case ShapeKind::ClearSignLines:
        return Mixed({std::string("Content-Type: text/plain; charset=utf-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n\r\n") +
                          kClearSignText + "\r\n",
                      Report()});
    case ShapeKind::WinmailTextReport:
        return Mixed({"Content-Type: application/ms-tnef; name=winmail.dat\r\n"
                      "Content-Disposition: attachment; filename=winmail.dat\r\n\r\nnot really TNEF\r\n",
                      Latin1Body(), Report()});
    case ShapeKind::TNEFTextReport: return Mixed({TNEFPart(), Latin1Body(), Report()});
    }
    return "";
}

qeltest::PipelineOutcome SecureShape(QELContext* context, ShapeKind kind, QELKeySet* alice, QELKeyDBObj* aliceKey,
                                     bool encrypt, bool sign)
{
    qeltest::PipelineInput input;
    input.message = Shape(kind);
    input.encodeFormat = 'L';
    input.encryptKeySet = encrypt ? alice : nullptr;
    input.signingKey = sign ? aliceKey : nullptr;
    return qeltest::MailLibraryPipeline().Run(context, input);
}

} // namespace partitionedshapes
