// BODY and BODYSTRUCTURE texts, the ENVELOPE of encapsulated messages and
// their address lists. Texts are built in a growing string and handed to the
// caller's vector once, so a failure leaves the vector untouched and a long
// list costs time linear in its length.
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_support.h"

#include "mail/grammar/address_parser.h"
#include "mail/grammar/rfc5322_grammar.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

// Journal note numbers of the failing steps, counted from the caller's first.
enum Step : u32 {
    kStepTypeAndEncoding = 0,
    kStepTooDeep,
    kStepSubparts,
    kStepNextSibling,
    kStepContentTypeParameters,
    kStepParameter,
    kStepFieldValue,
    kStepBody,
    kStepEncapsulated,
    kStepDisposition,
    kStepDispositionParameters,
    kStepLanguage,
    kStepLocation,
    kStepEnvelopeValue,
    kStepHandOver,
    kStepOutOfMemory,
    kStepMessage,
};

struct MailboxListFree {
    void operator()(QELMIMEMessageMailbox* list) const { QELMIMEMessageFreeMailboxList(list); }
};
struct AddressListFree {
    void operator()(QELMIMEMessageAddress* list) const { QELMIMEMessageFreeAddressList(list); }
};

struct TokenText {
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    TokenText() = default;
    TokenText(const TokenText&) = delete;
    TokenText& operator=(const TokenText&) = delete;
    ~TokenText() { QELMIMEParserTokenFreeDataInt(&token); }
    std::string_view Text() const { return {token.text ? token.text : "", token.length}; }
};

class Builder {
public:
    explicit Builder(const QELIMAPWireJournal* journal) : journal_(journal) {}

    std::string text;

    QELError Structure(QELMIMEPart* part, bool extensible, u32 level);
    QELError Envelope(QELMIMEPart* top);
    QELError Parameters(QELMIMEHeaderFieldParameter* first, bool reversed);
    QELError FieldValue(QELMIMEPart* part, const char* name);

private:
    QELError Fail(Step step, QELError err) const { return QELIMAPWireNote(journal_, step, err); }
    QELError Multipart(QELMIMEPart* part, const char* subtype, bool extensible, u32 level);
    QELError Single(QELMIMEPart* part, const char* type, const char* subtype, const char* encoding,
                    bool extensible, u32 level);
    QELError Encapsulated(QELMIMEPart* part, bool extensible, u32 level);
    QELError Extension(QELMIMEPart* part);
    QELError Disposition(QELMIMEPart* part);
    QELError Language(QELMIMEPart* part);
    QELError Location(QELMIMEPart* part);
    QELError EnvelopeValue(QELMIMEPart* top, const char* name);
    // The unfolded value of a field: nullopt when absent or unreadable;
    // only -11999 is returned.
    QELError Value(QELMIMEPart* part, const char* name, std::optional<std::string_view>& value) const;

    const QELIMAPWireJournal* journal_;
};

// A multipart without any child gets one empty text/plain child, so the
// text stays a valid body-type-mpart (it needs at least one body).
void sAppendEmptyChild(std::string& text, bool extensible)
{
    text += "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0";
    if (extensible)
        text += " NIL NIL NIL NIL";
    text += ')';
}

u32 sCountLines(const u8* data, u32 length)
{
    u32 lines = 0;
    for (u32 i = 0; i + 1 < length; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n') {
            ++lines;
            ++i;
        }
    }
    return lines;
}

QELError Builder::Value(QELMIMEPart* part, const char* name, std::optional<std::string_view>& value) const
{
    value.reset();
    const char* found = nullptr;
    // A field the views cannot read (in a header they cannot split) is absent.
    const QELError error = QELMIMEPartPeekHeaderFieldValue(part, name, &found);
    if (error == kQELError_OutOfMemory)
        return error;
    if (error)
        return 0;
    value = found ? std::string_view(found) : std::string_view();
    return 0;
}

QELError Builder::Parameters(QELMIMEHeaderFieldParameter* first, bool reversed)
{
    std::vector<std::pair<const char*, const char*>> pairs;
    for (QELMIMEHeaderFieldParameter* p = first; p != nullptr;) {
        const char* name = nullptr;
        const char* value = nullptr;
        QELError error = QELMIMEHeaderFieldParameterPeekNameAndValue(p, &name, &value);
        if (error)
            return Fail(kStepParameter, error);
        pairs.emplace_back(name ? name : "", value ? value : "");
        error = QELMIMEHeaderFieldParameterPeekNextHeaderFieldParameter(p, &p);
        if (error)
            return Fail(kStepParameter, error);
    }
    if (pairs.empty()) {
        text += " NIL";
        return 0;
    }
    if (reversed)
        std::reverse(pairs.begin(), pairs.end());
    text += " (";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            text += ' ';
        QELIMAPWireAppendString(text, pairs[i].first);
        text += ' ';
        QELIMAPWireAppendString(text, pairs[i].second);
    }
    text += ')';
    return 0;
}

QELError Builder::FieldValue(QELMIMEPart* part, const char* name)
{
    std::optional<std::string_view> value;
    const QELError error = Value(part, name, value);
    if (error)
        return Fail(kStepFieldValue, error);
    if (!value) {
        text += " NIL";
        return 0;
    }
    text += ' ';
    QELIMAPWireAppendString(text, *value);
    return 0;
}

QELError Builder::Structure(QELMIMEPart* part, bool extensible, u32 level)
{
    if (level > kQELIMAPWireMaxDepth)
        return Fail(kStepTooDeep, kQELError_MIMEStructure);
    const char* type = nullptr;
    const char* subtype = nullptr;
    const char* encoding = nullptr;
    const QELError error = QELIMAPWireTypeOf(part, &type, &subtype, &encoding);
    if (error)
        return Fail(kStepTypeAndEncoding, error);
    if (QELIMAPWireSame(type, "multipart"))
        return Multipart(part, subtype, extensible, level);
    return Single(part, type, subtype, encoding, extensible, level);
}

QELError Builder::Multipart(QELMIMEPart* part, const char* subtype, bool extensible, u32 level)
{
    text += '(';
    QELMIMEPart* child = nullptr;
    QELError error = QELMIMEPartFindSubpartsInt(part, &child);
    if (error == kQELError_NestingLimit)
        return Fail(kStepTooDeep, kQELError_MIMEStructure);
    if (error == kQELError_OutOfMemory)
        return Fail(kStepSubparts, error);
    if (child == nullptr)
        sAppendEmptyChild(text, extensible);
    while (child != nullptr) {
        error = Structure(child, extensible, level + 1);
        if (error)
            return error;
        error = QELMIMEPartPeekNextSibling(child, &child);
        if (error)
            return Fail(kStepNextSibling, error);
    }
    text += ' ';
    QELIMAPWireAppendString(text, subtype ? subtype : "");
    if (extensible) {
        QELMIMEHeaderFieldParameter* first = nullptr;
        error = QELMIMEPartPeekContentTypeParameters(part, &first);
        if (error == kQELError_OutOfMemory)
            return Fail(kStepContentTypeParameters, error);
        error = Parameters(first, false);
        if (error == 0)
            error = Extension(part);
        if (error)
            return error;
    }
    text += ')';
    return 0;
}

QELError Builder::Single(QELMIMEPart* part, const char* type, const char* subtype, const char* encoding,
                         bool extensible, u32 level)
{
    text += '(';
    QELIMAPWireAppendString(text, type ? type : "");
    text += ' ';
    QELIMAPWireAppendString(text, subtype ? subtype : "");
    QELMIMEHeaderFieldParameter* first = nullptr;
    QELError error = QELMIMEPartPeekContentTypeParameters(part, &first);
    if (error == kQELError_OutOfMemory)
        return Fail(kStepContentTypeParameters, error);
    if ((error = Parameters(first, false)) || (error = FieldValue(part, "Content-ID")) ||
        (error = FieldValue(part, "Content-Description")))
        return error;
    std::string_view header;
    std::string_view bodyText;
    if ((error = QELIMAPWireSplit(part, header, bodyText)))
        return Fail(kStepBody, error);
    const auto* body = reinterpret_cast<const u8*>(bodyText.data());
    const auto bodyLength = static_cast<u32>(bodyText.size());
    text += ' ';
    QELIMAPWireAppendString(text, encoding ? encoding : "");
    text += ' ';
    text += std::to_string(bodyLength);
    const bool message = QELIMAPWireSame(type, "message") && QELIMAPWireSame(subtype, "rfc822");
    if (message && (error = Encapsulated(part, extensible, level)))
        return error;
    if (message || QELIMAPWireSame(type, "text")) {
        text += ' ';
        text += std::to_string(sCountLines(body, bodyLength));
    }
    if (extensible) {
        if ((error = FieldValue(part, "Content-MD5")) || (error = Extension(part)))
            return error;
    }
    text += ')';
    return 0;
}

QELError Builder::Encapsulated(QELMIMEPart* part, bool extensible, u32 level)
{
    if (level + 1 > kQELIMAPWireMaxDepth)
        return Fail(kStepTooDeep, kQELError_MIMEStructure);
    QELIMAPWireView view;
    QELMIMEPart* top = nullptr;
    QELError error = QELIMAPWireOpenEncapsulated(part, view, &top);
    if (error)
        return Fail(kStepEncapsulated, error);
    text += ' ';
    if ((error = Envelope(top)))
        return error;
    text += ' ';
    return Structure(top, extensible, level + 1);
}

QELError Builder::Extension(QELMIMEPart* part)
{
    QELError error = Disposition(part);
    if (error == 0)
        error = Language(part);
    if (error == 0)
        error = Location(part);
    return error;
}

// An absent or malformed Content-Disposition is NIL, however the views
// found it malformed (no type, a parameter without a name, ...).
QELError Builder::Disposition(QELMIMEPart* part)
{
    const char* disposition = nullptr;
    QELError error = QELMIMEPartPeekContentDispositionField(part, nullptr, &disposition);
    if (error == kQELError_OutOfMemory)
        return Fail(kStepDisposition, error);
    if (error) {
        text += " NIL";
        return 0;
    }
    QELMIMEHeaderFieldParameter* first = nullptr;
    error = QELMIMEPartPeekContentDispositionParameters(part, &first);
    if (error)
        return Fail(kStepDispositionParameters, error);
    text += " (";
    QELIMAPWireAppendString(text, disposition ? disposition : "");
    if ((error = Parameters(first, true)))
        return error;
    text += ')';
    return 0;
}

// Language tags separated by ","; a value that does not start with a tag or
// has a "," without a tag after it is NIL, so one header a sender chose
// cannot make the whole structure unbuildable.
QELError Builder::Language(QELMIMEPart* part)
{
    std::optional<std::string_view> value;
    const QELError error = Value(part, "Content-Language", value);
    if (error)
        return Fail(kStepLanguage, error);
    std::vector<std::string> tags;
    if (value) {
        const auto* data = reinterpret_cast<const u8*>(value->data());
        const u32 length = static_cast<u32>(value->size());
        u32 at = QELMIMEParseCFWS(data, length, nullptr);
        for (;;) {
            TokenText tag;
            const u32 taken = QELMIMEParseLanguage_Tag(data + at, length - at, &tag.token);
            if (taken == 0 || tag.token.error) {
                tags.clear();
                break;
            }
            tags.emplace_back(tag.Text());
            at += taken;
            at += QELMIMEParseCFWS(data + at, length - at, nullptr);
            if (at >= length || data[at] != ',')
                break;
            ++at;
            at += QELMIMEParseCFWS(data + at, length - at, nullptr);
        }
    }
    if (tags.empty()) {
        text += " NIL";
    } else if (tags.size() == 1) {
        text += ' ';
        QELIMAPWireAppendString(text, tags[0]);
    } else {
        text += " (";
        for (size_t i = 0; i < tags.size(); ++i) {
            if (i > 0)
                text += ' ';
            QELIMAPWireAppendString(text, tags[i]);
        }
        text += ')';
    }
    return 0;
}

QELError Builder::Location(QELMIMEPart* part)
{
    std::optional<std::string_view> value;
    const QELError error = Value(part, "Content-Location", value);
    if (error)
        return Fail(kStepLocation, error);
    if (value) {
        const auto* data = reinterpret_cast<const u8*>(value->data());
        const u32 length = static_cast<u32>(value->size());
        const u32 at = QELMIMEParseCFWS(data, length, nullptr);
        TokenText uri;
        if (QELMIMEParseURI(data + at, length - at, &uri.token) > 0 && uri.token.error == 0 &&
            !uri.Text().empty()) {
            text += ' ';
            QELIMAPWireAppendString(text, uri.Text());
            return 0;
        }
    }
    text += " NIL";
    return 0;
}

QELError Builder::EnvelopeValue(QELMIMEPart* top, const char* name)
{
    std::optional<std::string_view> value;
    const QELError error = Value(top, name, value);
    if (error)
        return Fail(kStepEnvelopeValue, error);
    if (value)
        QELIMAPWireAppendString(text, *value);
    else
        text += "NIL";
    return 0;
}

// The ENVELOPE address list of one field, or nullopt for NIL.
std::optional<std::string> sAddressList(QELMIMEPart* part, const char* name, bool groups)
{
    const u8* data = nullptr;
    u32 length = 0;
    if (QELMIMEPartPeekHeaderFieldValueData(part, name, &data, &length) != 0 || data == nullptr)
        return std::nullopt;
    std::string text = "(";
    if (groups) {
        QELMIMEMessageAddress* parsed = nullptr;
        if (QELMIMEMessageParseAddress_List(data, length, nullptr, &parsed) != 0)
            return std::nullopt;
        const std::unique_ptr<QELMIMEMessageAddress, AddressListFree> list(parsed);
        for (const QELMIMEMessageAddress* a = parsed; a != nullptr; a = a->next) {
            if (a->groupName != nullptr) {
                text += "(NIL NIL ";
                QELIMAPWireAppendString(text, a->groupName);
                text += " NIL)";
            }
            if (QELIMAPWireAppendMailboxList(text, a->mailboxes) != 0)
                return std::nullopt;
            if (a->groupName != nullptr)
                text += "(NIL NIL NIL NIL)";
        }
    } else {
        QELMIMEMessageMailbox* parsed = nullptr;
        if (QELMIMEMessageParseMailbox_List(data, length, nullptr, 1, &parsed) != 0)
            return std::nullopt;
        const std::unique_ptr<QELMIMEMessageMailbox, MailboxListFree> list(parsed);
        if (QELIMAPWireAppendMailboxList(text, parsed) != 0)
            return std::nullopt;
    }
    if (text.size() == 1)
        return std::nullopt;
    text += ')';
    return text;
}

QELError Builder::Envelope(QELMIMEPart* top)
{
    text += '(';
    QELError error = EnvelopeValue(top, "Date");
    if (error)
        return error;
    text += ' ';
    if ((error = EnvelopeValue(top, "Subject")))
        return error;
    const std::optional<std::string> from = sAddressList(top, "From", false);
    std::optional<std::string> sender = sAddressList(top, "Sender", false);
    std::optional<std::string> replyTo = sAddressList(top, "Reply-To", true);
    if (!sender)
        sender = from;
    if (!replyTo)
        replyTo = from;
    const std::optional<std::string> lists[] = {
        from, sender, replyTo, sAddressList(top, "To", true), sAddressList(top, "Cc", true),
        sAddressList(top, "Bcc", true)};
    for (const auto& list : lists) {
        text += ' ';
        text += list ? *list : std::string("NIL");
    }
    text += ' ';
    if ((error = EnvelopeValue(top, "In-Reply-To")))
        return error;
    text += ' ';
    if ((error = EnvelopeValue(top, "Message-ID")))
        return error;
    text += ')';
    return 0;
}

// Runs a build into a fresh builder and hands its text over; std::bad_alloc
// becomes -11999.
template <typename Build>
QELError sBuildInto(QELIOVec* out, const QELIMAPWireJournal* journal, Build&& build)
{
    if (out == nullptr)
        return QELIMAPWireNote(journal, kStepHandOver, kQELError_BadParameters);
    try {
        Builder builder(journal);
        const QELError error = build(builder);
        if (error)
            return error;
        return QELIMAPWireNote(journal, kStepHandOver, QELIMAPWireHandOver(out, builder.text));
    } catch (const std::bad_alloc&) {
        return QELIMAPWireNote(journal, kStepOutOfMemory, kQELError_OutOfMemory);
    }
}

} // namespace

QELError QELIMAPWireAppendMailboxList(std::string& text, const QELMIMEMessageMailbox* list)
{
    std::string entries;
    for (const QELMIMEMessageMailbox* m = list; m != nullptr; m = m->next) {
        // The local part runs to the first "@", the host from after it to
        // the end of its line; both must hold something.
        const std::string_view address = m->address ? m->address : "";
        const size_t at = address.find('@');
        if (at == std::string_view::npos || at == 0)
            return kQELError_MatchNotFound;
        std::string_view host = address.substr(at + 1);
        host = host.substr(0, host.find('\n'));
        if (host.empty())
            return kQELError_MatchNotFound;
        entries += '(';
        if (m->displayName == nullptr || m->displayName[0] == '\0')
            entries += "NIL";
        else
            QELIMAPWireAppendString(entries, m->displayName);
        entries += " NIL ";
        QELIMAPWireAppendString(entries, address.substr(0, at));
        entries += ' ';
        QELIMAPWireAppendString(entries, host);
        entries += ')';
    }
    text += entries;
    return 0;
}

QELError QELIMAPWireAppendBodyStructure(QELMIMEPart* part, bool extensible, QELIOVec* out,
                                        const QELIMAPWireJournal* journal)
{
    if (part == nullptr)
        return QELIMAPWireNote(journal, kStepTypeAndEncoding, kQELError_BadParameters);
    return sBuildInto(out, journal, [&](Builder& b) { return b.Structure(part, extensible, 1); });
}

QELError QELIMAPWireAppendParameters(QELMIMEHeaderFieldParameter* first, bool reversed, QELIOVec* out,
                                     const QELIMAPWireJournal* journal)
{
    return sBuildInto(out, journal, [&](Builder& b) { return b.Parameters(first, reversed); });
}

QELError QELIMAPWireAppendFieldValue(QELMIMEPart* part, const char* name, QELIOVec* out,
                                     const QELIMAPWireJournal* journal)
{
    if (part == nullptr || name == nullptr)
        return QELIMAPWireNote(journal, kStepFieldValue, kQELError_BadParameters);
    return sBuildInto(out, journal, [&](Builder& b) { return b.FieldValue(part, name); });
}

QELError QELIMAPWireAppendEnvelope(QELMIMEPart* top, QELIOVec* out, const QELIMAPWireJournal* journal)
{
    if (top == nullptr)
        return QELIMAPWireNote(journal, kStepEnvelopeValue, kQELError_BadParameters);
    return sBuildInto(out, journal, [&](Builder& b) { return b.Envelope(top); });
}

char* QELIMAPWireEnvelopeAddressList(QELMIMEPart* part, const char* fieldName, bool groups,
                                     const QELIMAPWireJournal* journal)
{
    if (part == nullptr || fieldName == nullptr)
        return nullptr;
    try {
        const std::optional<std::string> list = sAddressList(part, fieldName, groups);
        if (!list)
            return nullptr;
        char* copy = static_cast<char*>(std::malloc(list->size() + 1));
        if (copy == nullptr) {
            QELIMAPWireNote(journal, kStepOutOfMemory, kQELError_OutOfMemory);
            return nullptr;
        }
        std::memcpy(copy, list->c_str(), list->size() + 1);
        return copy;
    } catch (const std::bad_alloc&) {
        QELIMAPWireNote(journal, kStepOutOfMemory, kQELError_OutOfMemory);
        return nullptr;
    }
}

std::string QELIMAPWireMessageBodyStructure(QELContext* sdk, const u8* data, u32 length,
                                            const QELIMAPWireJournal* journal) noexcept
{
    try {
        QELMIMEMessage* made = nullptr;
        if (QELIMAPWireNote(journal, kStepMessage, QELMIMENewMessage(sdk, data, length, &made)))
            return {};
        const QELIMAPWireView view(made);
        QELMIMEPart* top = nullptr;
        if (QELIMAPWireNote(journal, kStepMessage, QELMIMEMessagePeekTopPart(made, &top)))
            return {};
        Builder builder(journal);
        if (builder.Structure(top, true, 1))
            return {};
        return std::move(builder.text);
    } catch (...) {
        QELIMAPWireNote(journal, kStepOutOfMemory, kQELError_OutOfMemory);
        return {};
    }
}
