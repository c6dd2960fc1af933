// Mailbox, mailbox-list, address and address-list parsers built on the
// grammar rules.
#include "mail/grammar/address_parser.h"
#include "mail/grammar/parser_token_internal.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "QELerrors.h"

#include <cstdlib>
#include <cstring>

namespace {

using Token = QELMIMEParserToken;

// Owns a token's text until it is taken over.
struct ScopedToken {
    Token token = kQELMIMEParserTokenInit;
    ScopedToken() = default;
    ScopedToken(const ScopedToken&) = delete;
    ScopedToken& operator=(const ScopedToken&) = delete;
    ~ScopedToken() { QELMIMEParserTokenFreeDataInt(&token); }
    Token* operator&() { return &token; }
    bool HasText() const { return token.length != 0; }
};

char* sEmptyString()
{
    return static_cast<char*>(std::calloc(1, 1));
}

// Frees a mailbox list and an address list without recursion.
template <class Node, class FreeFields>
void sFreeChain(Node* node, FreeFields freeFields)
{
    while (node != nullptr) {
        Node* next = node->next;
        freeFields(node);
        std::free(node);
        node = next;
    }
}

struct MailboxChain {
    QELMIMEMessageMailbox* head = nullptr;
    QELMIMEMessageMailbox* tail = nullptr;
    ~MailboxChain() { QELMIMEMessageFreeMailboxList(head); }
    void Append(QELMIMEMessageMailbox* mailbox)
    {
        (tail ? tail->next : head) = mailbox;
        tail = mailbox;
    }
    QELMIMEMessageMailbox* Take()
    {
        QELMIMEMessageMailbox* taken = head;
        head = tail = nullptr;
        return taken;
    }
};

struct AddressChain {
    QELMIMEMessageAddress* head = nullptr;
    QELMIMEMessageAddress* tail = nullptr;
    ~AddressChain() { QELMIMEMessageFreeAddressList(head); }
    void Append(QELMIMEMessageAddress* address)
    {
        (tail ? tail->next : head) = address;
        tail = address;
    }
    QELMIMEMessageAddress* Take()
    {
        QELMIMEMessageAddress* taken = head;
        head = tail = nullptr;
        return taken;
    }
};

void sFreeList(QELMIMEMessageMailbox* list) { QELMIMEMessageFreeMailboxList(list); }
void sFreeList(QELMIMEMessageAddress* list) { QELMIMEMessageFreeAddressList(list); }

// Hands a result out, or drops it when it failed or nobody asked for it.
template <class T>
QELError sFinish(QELError error, u32 used, T* made, u32* consumed, T** out)
{
    if (consumed)
        *consumed = error ? 0 : used;
    if (out) {
        *out = error ? nullptr : made;
        made = error ? made : nullptr;
    }
    sFreeList(made);
    return error;
}

QELError sMakeMailbox(Token* name, Token* address, QELMIMEMessageMailbox** out)
{
    if (name->error || address->error)
        return name->error ? name->error : address->error;
    auto* mailbox = static_cast<QELMIMEMessageMailbox*>(std::calloc(1, sizeof(QELMIMEMessageMailbox)));
    if (mailbox == nullptr)
        return kQELError_OutOfMemory;
    mailbox->displayName = name->length ? QELMIMEParserTokenTakeText(name) : sEmptyString();
    mailbox->address = QELMIMEParserTokenTakeText(address);
    if (mailbox->displayName == nullptr) {
        QELMIMEMessageFreeMailboxList(mailbox);
        return kQELError_OutOfMemory;
    }
    *out = mailbox;
    return 0;
}

// One mailbox; *used is the bytes it took.
QELError sParseMailbox(const u8* data, u32 length, u8 commas, u32* used, QELMIMEMessageMailbox** out)
{
    *out = nullptr;
    *used = 0;
    ScopedToken name;
    ScopedToken address;
    const u32 phrase = commas ? QELMIMEParseComma_Phrase(data, length, &name)
                              : QELMIMEParsePhrase(data, length, &name);
    const u32 angle = QELMIMEParseAngle_Addr(data + phrase, length - phrase, &address);
    if (address.HasText()) {
        *used = phrase + angle;
    } else if (const u32 spec = QELMIMEParseAddr_Spec(data, length, &address); address.HasText()) {
        QELMIMEParserTokenFreeDataInt(&name);
        *used = spec;
    } else if (name.HasText()) {
        // A lone word such as "undisclosed" is taken as the address.
        QELMIMEParserTokenAppendTokenInt(&name, &address);
        QELMIMEParserTokenFreeDataInt(&name);
        *used = phrase;
    } else {
        if (name.token.error || address.token.error)
            return kQELError_OutOfMemory;
        return kQELError_NamedGroupMissing;
    }
    return sMakeMailbox(&name, &address, out);
}

QELError sParseMailboxList(const u8* data, u32 length, u32* consumed, u8 trailing, u8 commas,
                           QELMIMEMessageMailbox** out)
{
    if (data == nullptr)
        return sFinish<QELMIMEMessageMailbox>(kQELError_BadParameters, 0, nullptr, consumed, out);
    MailboxChain chain;
    u32 position = 0;
    QELMIMEMessageMailbox* mailbox = nullptr;
    u32 used = 0;
    QELError error = sParseMailbox(data, length, commas, &used, &mailbox);
    if (error == kQELError_OutOfMemory)
        return sFinish<QELMIMEMessageMailbox>(error, 0, nullptr, consumed, out);
    if (error == 0) {
        chain.Append(mailbox);
        position = used;
    }
    for (;;) {
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
        if (position >= length || data[position] != ',')
            break;
        ++position;
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
        error = sParseMailbox(data + position, length - position, commas, &used, &mailbox);
        if (error == kQELError_OutOfMemory)
            return sFinish<QELMIMEMessageMailbox>(error, 0, nullptr, consumed, out);
        if (error == 0) {
            chain.Append(mailbox);
            position += used;
        }
    }
    if (chain.head == nullptr || (!trailing && position != length))
        return sFinish<QELMIMEMessageMailbox>(kQELError_MalformedField, 0, nullptr, consumed, out);
    return sFinish(0, position, chain.Take(), consumed, out);
}

QELMIMEMessageAddress* sNewAddress(char* groupName, QELMIMEMessageMailbox* mailboxes)
{
    auto* address = static_cast<QELMIMEMessageAddress*>(std::calloc(1, sizeof(QELMIMEMessageAddress)));
    if (address == nullptr) {
        std::free(groupName);
        QELMIMEMessageFreeMailboxList(mailboxes);
        return nullptr;
    }
    address->groupName = groupName;
    address->mailboxes = mailboxes;
    return address;
}

// A group "name: mailbox, ...;" after a phrase of `phrase` bytes. Returns
// false when the text is no group; *out is then null.
bool sParseGroup(const u8* data, u32 length, u32 phrase, Token* name, u32* used,
                 QELMIMEMessageAddress** out, QELError* error)
{
    *out = nullptr;
    *error = 0;
    if (phrase >= length || data[phrase] != ':')
        return false;
    u32 position = phrase + 1;
    QELMIMEMessageMailbox* mailboxes = nullptr;
    u32 listUsed = 0;
    *error = sParseMailboxList(data + position, length - position, &listUsed, 1, 1, &mailboxes);
    if (*error == kQELError_OutOfMemory)
        return true;
    *error = 0;
    position += listUsed;
    position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    if (position >= length || data[position] != ';') {
        QELMIMEMessageFreeMailboxList(mailboxes);
        return false;
    }
    ++position;
    position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    char* groupName = name->length ? QELMIMEParserTokenTakeText(name) : sEmptyString();
    if (groupName == nullptr || name->error) {
        std::free(groupName);
        QELMIMEMessageFreeMailboxList(mailboxes);
        *error = kQELError_OutOfMemory;
        return true;
    }
    *out = sNewAddress(groupName, mailboxes);
    if (*out == nullptr)
        *error = kQELError_OutOfMemory;
    *used = position;
    return true;
}

QELError sParseAddress(const u8* data, u32 length, u32* used, QELMIMEMessageAddress** out)
{
    *out = nullptr;
    *used = 0;
    ScopedToken name;
    const u32 phrase = QELMIMEParsePhrase(data, length, &name);
    QELError error = 0;
    if (sParseGroup(data, length, phrase, &name, used, out, &error))
        return error;
    QELMIMEMessageMailbox* mailbox = nullptr;
    error = sParseMailbox(data, length, 1, used, &mailbox);
    if (error)
        return error;
    *out = sNewAddress(nullptr, mailbox);
    return *out ? 0 : kQELError_OutOfMemory;
}

} // namespace

void QELMIMEMessageFreeMailboxList(QELMIMEMessageMailbox* list)
{
    sFreeChain(list, [](QELMIMEMessageMailbox* m) {
        std::free(m->displayName);
        std::free(m->address);
    });
}

void QELMIMEMessageFreeAddressList(QELMIMEMessageAddress* list)
{
    sFreeChain(list, [](QELMIMEMessageAddress* a) {
        std::free(a->groupName);
        QELMIMEMessageFreeMailboxList(a->mailboxes);
    });
}

QELError QELMIMEMessageParseMailbox(const u8* data, u32 length, u32* consumed, u8 commasInPhrase,
                                    QELMIMEMessageMailbox** mailbox)
{
    if (data == nullptr)
        return sFinish<QELMIMEMessageMailbox>(kQELError_BadParameters, 0, nullptr, consumed, mailbox);
    QELMIMEMessageMailbox* made = nullptr;
    u32 used = 0;
    const QELError error = sParseMailbox(data, length, commasInPhrase, &used, &made);
    return sFinish(error, used, made, consumed, mailbox);
}

QELError QELMIMEMessageParseMailbox_List(const u8* data, u32 length, u32* consumed,
                                         u8 trailingTextAllowed, QELMIMEMessageMailbox** list)
{
    return sParseMailboxList(data, length, consumed, trailingTextAllowed, 1, list);
}

QELError QELMIMEMessageParseMailboxNoComma_List(const u8* data, u32 length, u32* consumed,
                                                u8 trailingTextAllowed, QELMIMEMessageMailbox** list)
{
    return sParseMailboxList(data, length, consumed, trailingTextAllowed, 0, list);
}

QELError QELMIMEMessageParseAddress(const u8* data, u32 length, u32* consumed,
                                    QELMIMEMessageAddress** address)
{
    if (data == nullptr)
        return sFinish<QELMIMEMessageAddress>(kQELError_BadParameters, 0, nullptr, consumed, address);
    QELMIMEMessageAddress* made = nullptr;
    u32 used = 0;
    const QELError error = sParseAddress(data, length, &used, &made);
    return sFinish(error, used, made, consumed, address);
}

QELError QELMIMEMessageParseAddress_List(const u8* data, u32 length, u32* consumed,
                                         QELMIMEMessageAddress** list)
{
    if (data == nullptr)
        return sFinish<QELMIMEMessageAddress>(kQELError_BadParameters, 0, nullptr, consumed, list);
    AddressChain chain;
    QELMIMEMessageAddress* address = nullptr;
    u32 used = 0;
    QELError error = sParseAddress(data, length, &used, &address);
    if (error == kQELError_OutOfMemory)
        return sFinish<QELMIMEMessageAddress>(error, 0, nullptr, consumed, list);
    u32 position = 0;
    if (error == 0) {
        chain.Append(address);
        position = used;
    }
    // Text after an address is passed over up to the next ','.
    position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    while (position < length && data[position] != ',') {
        ++position;
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    }
    while (position < length) {
        if (data[position] != ',')
            return sFinish<QELMIMEMessageAddress>(kQELError_MalformedField, 0, nullptr, consumed, list);
        ++position;
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
        error = sParseAddress(data + position, length - position, &used, &address);
        if (error == kQELError_OutOfMemory)
            return sFinish<QELMIMEMessageAddress>(error, 0, nullptr, consumed, list);
        if (error == 0) {
            chain.Append(address);
            position += used;
        }
        position += QELMIMEParseCFWS(data + position, length - position, nullptr);
    }
    if (chain.head == nullptr)
        return sFinish<QELMIMEMessageAddress>(kQELError_MalformedField, 0, nullptr, consumed, list);
    return sFinish(0, position, chain.Take(), consumed, list);
}
