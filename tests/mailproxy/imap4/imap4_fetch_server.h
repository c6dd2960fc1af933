// A scripted IMAP server for the classic proxy's FETCH and SEARCH: a mailbox
// in memory whose SEARCH finds the messages marked found, whose FETCH
// answers UID, FLAGS, RFC822.SIZE and BODY[] per message, and which records
// every line it got. A line ending in a literal header is invited with "+".
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QELtypes.h"

namespace imap4test {

struct FetchMessage {
    u32 uid;
    std::string body;
    bool found = false; // a search of the proxy finds it
};

class FetchServer {
public:
    std::vector<FetchMessage> messages;
    std::string searchStatus;  // a status line for the proxy's SEARCH ("NO x"); empty: OK
    std::string searchExtra;   // numbers added to every SEARCH result
    std::string fetchStatus;   // a status line for a client data FETCH; empty: OK
    std::string clientReply = "* SEARCH 1 2\r\n$ OK done\r\n"; // any line of the client's tag
    std::string flagsFirst;    // sent before each FETCH's responses (unsolicited)

    std::string Answer(std::string_view written)
    {
        std::string answer;
        fPending += written;
        for (size_t end; (end = fPending.find("\r\n")) != std::string::npos;) {
            std::string line = fPending.substr(0, end);
            fPending.erase(0, end + 2);
            if (!fPartial.empty()) {
                line = fPartial + "\r\n" + line;
                fPartial.clear();
            }
            if (!line.empty() && line.back() == '}') {
                fPartial = line;
                answer += "+ go ahead\r\n";
                continue;
            }
            lines.push_back(line);
            answer += Reply(line);
        }
        return answer;
    }

    // The lines without their tags.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    std::vector<std::string> lines;

    static std::vector<u32> Numbers(std::string_view set)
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

private:
    std::string Reply(const std::string& line)
    {
        const std::string tag = line.substr(0, line.find(' '));
        const std::string rest = line.substr(line.find(' ') + 1);
        if (tag.rfind("QEL_", 0) != 0) {
            std::string reply = clientReply;
            for (size_t at; (at = reply.find('$')) != std::string::npos;)
                reply.replace(at, 1, tag);
            return reply;
        }
        const size_t blank = rest.find(' ');
        const std::string word = rest.substr(0, blank);
        const std::string args = blank == std::string::npos ? "" : rest.substr(blank + 1);
        const std::string set = args.substr(0, args.find(' '));
        const std::string items = args.substr(set.size() + (set.size() < args.size() ? 1 : 0));
        if (word == "SEARCH")
            return Search(tag, set);
        if (word == "FETCH")
            return Fetch(tag, set, items);
        return tag + " OK done\r\n";
    }

    std::string Search(const std::string& tag, const std::string& set)
    {
        if (!searchStatus.empty())
            return tag + " " + searchStatus + "\r\n";
        std::string found = "* SEARCH";
        for (u32 n : Numbers(set))
            if (n >= 1 && n <= messages.size() && messages[n - 1].found)
                found += " " + std::to_string(n);
        if (!searchExtra.empty())
            found += " " + searchExtra;
        return found + "\r\n" + tag + " OK done\r\n";
    }

    std::string Fetch(const std::string& tag, const std::string& set, const std::string& items)
    {
        const bool internal = items == "(UID RFC822.SIZE)" || items == "UID";
        if (!internal && !fetchStatus.empty())
            return tag + " " + fetchStatus + "\r\n";
        std::string out;
        for (u32 n : Numbers(set)) {
            if (n < 1 || n > messages.size())
                continue;
            const FetchMessage& message = messages[n - 1];
            if (!internal && !flagsFirst.empty())
                out += "* " + std::to_string(n) + " FETCH (FLAGS (" + flagsFirst + "))\r\n";
            out += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(message.uid);
            if (items.find("RFC822.SIZE") != std::string::npos)
                out += " RFC822.SIZE " + std::to_string(message.body.size());
            if (items.find("FLAGS") != std::string::npos)
                out += " FLAGS (\\Seen)";
            if (items.find("BODY[]") != std::string::npos ||
                items.find("BODY.PEEK[]") != std::string::npos)
                out += " BODY[] {" + std::to_string(message.body.size()) + "}\r\n" + message.body;
            out += ")\r\n";
        }
        return out + tag + " OK done\r\n";
    }

    std::string fPending;
    std::string fPartial;
};

} // namespace imap4test
