// libFuzzer target: the IMAP wire texts over arbitrary messages. The body
// structure in both forms, the envelope, address lists and sections at
// several part numbers, kinds and partial ranges; every text must read back
// with a strict IMAP reader (each literal's count equal to its bytes, nothing
// after the item) and the views must leave the input unwritten.
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_reader.h"

#include "core/buffers/iovec.h"
#include "mail/mime/mime_message.h"

#include "fuzz_support.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qelfuzz::Check;

std::string Drain(QELIOVec& vector)
{
    std::string text;
    for (u32 i = 0; i < vector.count; ++i)
        text.append(reinterpret_cast<const char*>(vector.items[i].data), vector.items[i].length);
    QELFreeIOVecData(&vector);
    return text;
}

// A part number drawn from the input's bytes: up to four levels of 0 to 4.
std::string DrawnAddress(const u8* data, u32 length)
{
    std::string address;
    for (u32 i = 0; i < 4 && i < length; ++i) {
        if (i)
            address += '.';
        address += static_cast<char>('0' + data[length - 1 - i] % 5);
    }
    return address;
}

void CheckStructure(QELMIMEPart* top, const u8* data, u32 length)
{
    std::string extensible;
    for (bool form : {false, true}) {
        QELIOVec out{};
        const QELError error = QELIMAPWireAppendBodyStructure(top, form, &out, nullptr);
        const std::string text = Drain(out);
        Check(error == 0 ? qelimap::ParseItem(text).has_value() : text.empty());
        if (form)
            extensible = text;
    }
    Check(QELIMAPWireMessageBodyStructure(qelfuzz::Context(), data, length, nullptr) == extensible);

    QELIOVec out{};
    const QELError error = QELIMAPWireAppendEnvelope(top, &out, nullptr);
    const std::string envelope = Drain(out);
    Check(error == 0 ? qelimap::ParseItem(envelope).has_value() : envelope.empty());
    for (const char* field : {"From", "To"}) {
        char* list = QELIMAPWireEnvelopeAddressList(top, field, field[0] == 'T', nullptr);
        Check(list == nullptr || qelimap::ParseItem(list).has_value());
        std::free(list);
    }
}

void CheckSections(QELMIMEPart* top, const u8* data, u32 length)
{
    const std::string drawn = DrawnAddress(data, length);
    const u32 origin = length > 0 ? data[0] * 7u : 0;
    const u32 size = length > 1 ? data[1] % 4 * 50u : 0;
    const std::vector<std::string_view> names = {"Subject", "content-type", "X"};
    for (const char* address : {"", "1", "2", "1.1", "2.1", "3.2.1", drawn.c_str()}) {
        for (u8 type = kQELIMAPWireSectionNone; type <= kQELIMAPWireSectionMIME; ++type) {
            QELIOVec out{};
            const QELError error =
                QELIMAPWireAppendSection(&out, address, type, names, origin, size, top, 42, nullptr);
            const std::string text = Drain(out);
            if (error) {
                Check(text.empty());
                continue;
            }
            const auto value = qelimap::ParseSectionValue(text);
            Check(value.has_value());
            Check(size == 0 || value->text.size() <= size);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto copy = qelfuzz::OwnCopy(data, size);
    if (!copy)
        return 0;
    const u32 length = static_cast<u32>(size);
    QELMIMEMessage* view = nullptr;
    if (QELMIMENewMessage(qelfuzz::Context(), copy.get(), length, &view) == 0) {
        QELMIMEPart* top = nullptr;
        if (QELMIMEMessagePeekTopPart(view, &top) == 0) {
            CheckStructure(top, copy.get(), length);
            CheckSections(top, copy.get(), length);
        }
        QELMIMEFreeMessage(view);
    }
    Check(size == 0 || std::memcmp(copy.get(), data, size) == 0);
    return 0;
}
