// A scripted IMAP server over a mailbox held in memory: it answers the
// FETCH commands the classic proxy sends on its own, message by message, as
// an IMAP server writes them, and records every command it got.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QELtypes.h"

namespace imap4test {

struct MailboxMessage {
    u32 uid;
    u32 size;
};

class MailboxServer {
public:
    explicit MailboxServer(std::vector<MailboxMessage> messages) : fMessages(std::move(messages)) {}

    // Answers one write of the proxy: "<tag> FETCH <set> <items>" gets a
    // response per message of the set (only the items asked), then
    // "<tag> OK". A command that fails with `failWith` gets that status.
    std::string Answer(std::string_view written)
    {
        fCommands.emplace_back(written);
        const size_t blank = written.find(' ');
        if (blank == std::string_view::npos)
            return {};
        const std::string tag(written.substr(0, blank));
        std::string_view rest = written.substr(blank + 1);
        if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n")
            rest.remove_suffix(2);
        if (hangUp)
            return {};
        if (!failWith.empty())
            return tag + " " + failWith + "\r\n";
        std::string answer;
        if (rest.substr(0, 6) == "FETCH ") {
            rest.remove_prefix(6);
            const size_t itemsAt = rest.find(' ');
            const std::string_view set = rest.substr(0, itemsAt);
            const bool sizes = rest.find("RFC822.SIZE") != std::string_view::npos;
            for (u32 n : Numbers(set))
                answer += Response(n, sizes);
        }
        return answer + tag + " OK FETCH completed.\r\n";
    }

    const std::vector<std::string>& Commands() const { return fCommands; }

    // The status line of every later command, e.g. "NO no"; empty: OK.
    std::string failWith;
    // Every later command gets nothing: the connection is gone.
    bool hangUp = false;

private:
    std::string Response(u32 n, bool sizes) const
    {
        if (n < 1 || n > fMessages.size())
            return {};
        const MailboxMessage& message = fMessages[n - 1];
        char line[96];
        if (sizes)
            std::snprintf(line, sizeof line, "* %u FETCH (UID %u RFC822.SIZE %u)\r\n", n,
                          message.uid, message.size);
        else
            std::snprintf(line, sizeof line, "* %u FETCH (UID %u)\r\n", n, message.uid);
        return line;
    }

    std::vector<u32> Numbers(std::string_view set) const
    {
        std::vector<u32> numbers;
        while (!set.empty()) {
            const size_t comma = set.find(',');
            const std::string item(set.substr(0, comma));
            set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
            unsigned first = 0;
            unsigned last = 0;
            const int read = std::sscanf(item.c_str(), "%u:%u", &first, &last);
            if (read < 1)
                continue;
            if (read == 1)
                last = first;
            for (u32 n = first; n <= last; ++n)
                numbers.push_back(n);
        }
        return numbers;
    }

    std::vector<MailboxMessage> fMessages;
    std::vector<std::string> fCommands;
};

} // namespace imap4test
