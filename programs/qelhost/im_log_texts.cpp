// The text table of the IM log entries. Each row names the argument types
// ('s' const char*, 'u' unsigned int, 'i' int) and a text in which {1},
// {2}, {3} stand for the arguments.
#include "qelhost/im_log_texts.h"

#include <cstring>
#include <vector>

#include "qelhost/host_log.h"

namespace qelhost {
namespace {

struct LogText {
    u32 first;
    u32 last;
    const char* types;
    const char* text;
};

// Code 1 comes with two or three strings; only the two that both forms
// begin with are read.
constexpr LogText kTexts[] = {
    {1, 1, "ss", "login reply handled for screen name {1} ({2})"},
    {2, 2, "ss", "client sends a file-transfer header 0x0106 for {1} to {2}"},
    {3, 3, "ss", "client sends a file-transfer header 0x0205 for {1} to {2}"},
    {4, 4, "ss", "client sends a file-transfer header 0x0207 for {1} to {2}"},
    {5, 5, "ss", "client sends a file-transfer header 0x0101 for {1} to {2}"},
    {6, 6, "ss", "client sends a file-transfer header 0x0202 for {1} to {2}"},
    {7, 7, "ss", "client sends a file-transfer header 0x0204 for {1} to {2}"},
    {8, 8, "ss", "peer {1} sends a file-transfer header 0x0106 for {2}"},
    {9, 9, "ss", "peer {1} sends a file-transfer header 0x0205 for {2}"},
    {10, 10, "ss", "peer {1} sends a file-transfer header 0x0101 for {2}"},
    {11, 11, "ss", "peer {1} sends a file-transfer header 0x0202 or 0x0207 for {2}"},
    {12, 12, "ss", "peer {1} sends a file-transfer header 0x0204 for {2}"},
    {13, 13, "us", "direct IM to {2} protected ({1} bytes)"},
    {14, 14, "us", "direct IM from {2} unprotected ({1} bytes)"},
    {15, 15, "s", "direct IM from {1} failed its integrity check; passed on as it came"},
    {16, 16, "s", "sign-on time {1}"},
    {17, 17, "s", "external address {1}"},
    {18, 18, "", "protection suspended"},
    {19, 19, "", "protection resumed"},
    {20, 20, "ss", "protected peer {1} left (key {2})"},
    {21, 21, "s", "peer {1} without a key left"},
    {22, 22, "sii", "peer {1} speaks the secure-message protocol {2}.{3}"},
    {23, 23, "ss", "Respond sent to {1} (own key {2})"},
    {24, 24, "ss", "Respond read from {1} (peer key {2})"},
    {25, 25, "ss", "Initiate sent to {1} (own key {2})"},
    {26, 26, "ss", "Initiate read from {1} (peer key {2})"},
    {27, 27, "s", "protection established with {1}"},
    {28, 28, "us", "protected message sent to {2} ({1} bytes)"},
    {29, 29, "us", "protected message received from {2} ({1} bytes)"},
    {30, 30, "s", "Reset received from {1}"},
    {31, 31, "s", "protected message from {1}, who is not listed; Reset sent"},
    {32, 32, "s", "protected message from {1} while protection is off; Reset sent"},
    {33, 33, "s", "peer {1} proposes a direct IM"},
    {34, 34, "s", "peer {1} cancelled its direct-IM proposal"},
    {35, 35, "s", "peer {1} accepted a direct IM"},
    {36, 36, "s", "screen name {1} signed in at another place; protection suspended"},
    {37, 37, "s", "the other sessions of {1} ended; protection resumed"},
    {38, 39, "s", "rendezvous capabilities from {1}"},
    {40, 40, "s", "direct-IM proposal to {1} protected and sent"},
    {41, 41, "s", "direct-IM proposal to {1} cancelled"},
    {42, 42, "s", "direct-IM proposal to {1} accepted"},
    {43, 43, "s", "client's rendezvous with {1}"},
    {44, 45, "s", "client's rendezvous capabilities for {1}"},
    {46, 47, "", "the client announces a rendezvous capability"},
    {48, 48, "ss", "peer key of {1} refused (key {2})"},
    {49, 49, "si", "key exchange not completed: {1} (reason {2})"},
    {50, 50, "sii", "IMSP message not allowed in this state: {1} (kind {2}, state {3})"},
    {51, 51, "s",
     "the protected session with {1} ended during a direct IM: its connection is closed "
     "rather than continued in clear"},
    {52, 52, "s",
     "the protected session with {1} ended during a file transfer: its connection is closed "
     "rather than continued in clear"},
    {53, 53, "us", "message to {2} withheld: its key is refused ({1} bytes)"},
};

constexpr size_t kMaxArgumentBytes = 256;

std::string sArgument(char type, va_list* args)
{
    switch (type) {
    case 's': {
        const char* text = va_arg(*args, const char*);
        if (text == nullptr)
            return "(none)";
        return EscapeControlBytes(std::string(text, strnlen(text, kMaxArgumentBytes)));
    }
    case 'u': return std::to_string(va_arg(*args, unsigned int));
    default: return std::to_string(va_arg(*args, int));
    }
}

} // namespace

std::string FormatIMLogEntry(u32 code, va_list* args)
{
    const LogText* row = nullptr;
    for (const LogText& text : kTexts)
        if (code >= text.first && code <= text.last)
            row = &text;
    if (row == nullptr)
        return "an entry of a code qelhost has no text for";
    std::vector<std::string> values;
    if (args != nullptr)
        for (const char* type = row->types; *type != '\0'; ++type)
            values.push_back(sArgument(*type, args));
    std::string out;
    for (const char* at = row->text; *at != '\0'; ++at) {
        const size_t index = static_cast<size_t>(at[1] - '1');
        if (at[0] == '{' && at[1] >= '1' && at[1] <= '3' && at[2] == '}' && index < values.size()) {
            out += values[index];
            at += 2;
        } else {
            out += *at;
        }
    }
    return out;
}

} // namespace qelhost
