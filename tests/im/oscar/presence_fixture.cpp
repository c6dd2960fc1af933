#include "im/oscar/presence_fixture.h"

#include <cstring>

#include "core/log/locks.h"
#include "core/text/byte_order.h"
#include "im/buddy/buddy_list.h"
#include "im/im_fixture.h"
#include "im/oscar/oscar_caps.h"
#include "im/oscar/oscar_handlers.h"

namespace presencetest {

std::string Identifier(u32 row)
{
    return std::string(reinterpret_cast<const char*>(sOSCARCaps[row].identifier), 16);
}

std::string Caps(std::initializer_list<u32> rows)
{
    std::string list;
    for (u32 row : rows)
        list += Identifier(row);
    return list;
}

std::string U8(u8 value)
{
    return std::string(1, static_cast<char>(value));
}

std::string ClientUserInfo(const std::string& tlvs)
{
    return Flap(2, 7, Snac(2, 4, tlvs));
}

std::string BuddyNotice(u16 subtype, const std::string& name, const std::string& tlvs, u16 count)
{
    return Flap(2, 7, Snac(3, subtype, U8(static_cast<u8>(name.size())) + name + U16(0) + U16(count) + tlvs));
}

std::string IconItem(const std::string& hash)
{
    return U16(1) + U8(1) + U8(static_cast<u8>(hash.size())) + hash;
}

std::string IconRequest(const std::string& name, const std::string& hash)
{
    return U8(static_cast<u8>(name.size())) + name + U16(1) + U16(1) + U8(static_cast<u8>(hash.size())) + hash;
}

std::string IconReply(const std::string& name, const std::string& hash, const std::string& icon)
{
    return Flap(2, 1, Snac(0x10, 5, U8(static_cast<u8>(name.size())) + name + U16(1) + U8(1) + U8(16) + hash +
                                        U16(static_cast<u16>(icon.size())) + icon));
}

std::vector<std::string> SplitFlaps(const std::string& bytes)
{
    std::vector<std::string> flaps;
    size_t at = 0;
    while (bytes.size() - at >= 6) {
        const size_t length = 6 + QELEndianToUInt16(0, reinterpret_cast<const u8*>(bytes.data()) + at + 4);
        flaps.push_back(bytes.substr(at, length));
        at += length;
    }
    return flaps;
}

void Presence::SetUp()
{
    OSCARTest::SetUp();
    connection = std::make_unique<OSCARConnection>();
    oscar()->kind = kOSCARKind_BOS;
    std::strcpy(oscar()->im.ownScreenName, "Alice");
    QELProxyIMBuddyList* made = nullptr;
    ASSERT_EQ(qelNewBuddyList(&made), 0);
    ASSERT_EQ(qelAttachBuddyList(context(), made), 0);
    ASSERT_EQ(qelReleaseBuddyList(made), 0); // the connection keeps it
    host().OnEvent(kQELProxyEvent_IMLog, [this](QELProxyEvent& event) {
        LogLine line{event.data.imLog.category, event.data.imLog.code, {}};
        const char* kinds = imtest::IMLogArgumentKinds(line.code);
        for (const char* kind = kinds; kind != nullptr && *kind != '\0'; ++kind) {
            if (*kind == 's') {
                const char* text = va_arg(*event.data.imLog.args, const char*);
                line.args.emplace_back(text != nullptr ? text : "(null)");
            } else if (*kind == 'u') {
                line.args.push_back(std::to_string(va_arg(*event.data.imLog.args, unsigned int)));
            } else {
                line.args.push_back(std::to_string(va_arg(*event.data.imLog.args, int)));
            }
        }
        logs.push_back(line);
        return QELError{0};
    });
    host().OnEvent(kQELProxyEvent_IMSessionNotice, [this](QELProxyEvent& event) {
        notices.push_back(event.data.imSessionNotice);
        return QELError{0};
    });
}

void Presence::TearDown()
{
    connection.reset();
    OSCARTest::TearDown();
}

QELError Presence::Handle(const std::string& frame, u8 direction, std::string* out)
{
    QELProxyOSCARCmd* command = MakeCommand(context(), frame, kOSCARStream_FLAP, direction);
    QELError result = sLoadFlap(context(), command);
    if (result == 0)
        result = sLoadSnac(context(), command);
    if (result == 0)
        result = sParseSNAC(context(), command);
    if (out != nullptr)
        *out = Bytes(command);
    sFreeOscarCmd(&command);
    return result;
}

void Presence::AddBuddy(const std::string& name, QELProxyIMState state)
{
    ASSERT_EQ(qelAddBuddyToList(list(), name.c_str(), nullptr, nullptr), 0);
    QELProxyIMBuddy* buddy = qelGetBuddyFromList(list(), name.c_str());
    ASSERT_NE(buddy, nullptr);
    buddy->state = state;
    QELMutexUnlock(&list()->mutex);
}

bool Presence::Listed(const std::string& name)
{
    return qelBuddyInList(list(), name.c_str());
}

std::vector<LogLine> Presence::Logged(u32 code) const
{
    std::vector<LogLine> lines;
    for (const LogLine& line : logs) {
        if (line.code == code)
            lines.push_back(line);
    }
    return lines;
}

} // namespace presencetest
