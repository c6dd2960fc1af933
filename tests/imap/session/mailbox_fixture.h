// A session logged in to a cache user of its own and a scripted server that
// answers the proxy's own commands from a model mailbox: "UID SEARCH UID
// 1:*" with the model's UIDs (or a list a test sets), "FETCH set items"
// with one response per message of the set. Every command the proxy sent is
// kept in order.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/cache/imap_cache.h"
#include "imap/frame/exception.h"
#include "imap/session/imap_mailbox.h"
#include "server_fixture.h"
#include "server_seams.h"

class MailboxTest : public ServerSideTest {
protected:
    void SetUp() override
    {
        ServerSideTest::SetUp();
        gRemovalsReachTheShadow = true;
        QELProxyLibSetEsotericOptions(kDefaults);
        Login();
    }
    void TearDown() override
    {
        gRemovalsReachTheShadow = false;
        QELProxyLibSetEsotericOptions(kDefaults);
        ServerSideTest::TearDown();
    }

    static constexpr const char* kDefaults =
        "uid-clump=50; search-uids=1; prefetch-sizes=1; msg-size-guess=32000; "
        "imap-folder-ignore=''; less-regex=1";

    // A new session, logged in, answering from the model.
    void Login()
    {
        Fresh();
        commands.clear();
        S().state = QELProxy::kIMAPState_Authenticated;
        QELProxy::IMAPCacheSite* site = QELProxy::IMAPCacheSite::GetInstance();
        QELProxyContext* header = &M().header;
        S().cacheServer = site->AcquireServer(header, Bytes("server"), 6);
        S().cacheUser = S().cacheServer->AcquireUser(header, Bytes("user"), 4);
        peer->OnServerWrite([this](std::string_view written) { return Answer(written); });
    }

    // SELECT as the session does it: a new shadow that sees the UIDVALIDITY
    // and `count` messages, then is named and bound.
    QELProxy::IMAPMailbox& Select(uint32_t count, uint32_t validity = 7,
                                  const std::string& name = "INBOX")
    {
        S().UnselectMailbox();
        S().PreselectMailbox();
        QELProxy::IMAPMailbox& box = S().GetMailbox();
        box.SetUIDValidity(validity);
        S().existsCount = count;
        box.SetCount(count);
        box.SetName(name);
        box.DoneSelecting();
        S().SelectMailbox();
        return box;
    }
    // A model of `count` messages with UIDs 10, 20, 30, ...
    void Model(uint32_t count)
    {
        uids.clear();
        for (uint32_t k = 1; k <= count; ++k)
            uids.push_back(10 * k);
    }
    QELProxy::IMAPMailbox& Box() { return S().GetMailbox(); }
    QELProxy::IMAPCacheMailbox& Cache() { return Box().GetCache(); }

    // The code `work` throws, 0 for none.
    template <class F>
    static QELError CodeOf(F&& work)
    {
        try {
            work();
        } catch (const QELProxy::QELException& e) {
            return e.code();
        }
        return kQELError_NoErr;
    }
    static const unsigned char* Bytes(const char* s)
    {
        return reinterpret_cast<const unsigned char*>(s);
    }

    // The model server's answer to one write of the proxy.
    std::string Answer(std::string_view written)
    {
        std::string out;
        while (!written.empty()) {
            const size_t eol = written.find("\r\n");
            const std::string line(written.substr(0, eol));
            written.remove_prefix(eol == std::string_view::npos ? written.size() : eol + 2);
            const size_t blank = line.find(' ');
            const std::string tag = line.substr(0, blank);
            const std::string command = blank == std::string::npos ? "" : line.substr(blank + 1);
            commands.push_back(command);
            out += Respond(command) + tag + " OK done\r\n";
        }
        return out;
    }
    std::string Respond(const std::string& command)
    {
        if (command == "UID SEARCH UID 1:*") {
            std::string line = "* SEARCH";
            for (uint32_t uid : searchList ? *searchList : uids)
                line += " " + std::to_string(uid);
            return line + "\r\n";
        }
        if (command.rfind("FETCH ", 0) != 0)
            return "";
        const size_t items = command.find(' ', 6);
        std::string out;
        for (uint32_t seq : ParseSet(command.substr(6, items - 6))) {
            if (seq == 0 || seq > uids.size())
                continue;
            out += "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uids[seq - 1]);
            if (command.find("RFC822.SIZE") != std::string::npos)
                out += " RFC822.SIZE " + std::to_string(1000 + seq);
            out += extraItems + ")\r\n";
        }
        return out;
    }
    static std::vector<uint32_t> ParseSet(const std::string& text)
    {
        std::vector<uint32_t> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t comma = text.find(',', at);
            if (comma == std::string::npos)
                comma = text.size();
            const std::string item = text.substr(at, comma - at);
            const size_t colon = item.find(':');
            const uint32_t first = static_cast<uint32_t>(std::stoul(item.substr(0, colon)));
            const uint32_t last = colon == std::string::npos
                                      ? first
                                      : static_cast<uint32_t>(std::stoul(item.substr(colon + 1)));
            for (uint32_t n = first; n <= last; ++n)
                out.push_back(n);
            at = comma + 1;
        }
        return out;
    }

    std::vector<uint32_t> uids;                       // the server's UIDs by sequence number
    std::optional<std::vector<uint32_t>> searchList; // set: the SEARCH answer instead
    std::string extraItems;                           // appended to every FETCH response
    std::vector<std::string> commands;                // as the server got them, tags off
};
