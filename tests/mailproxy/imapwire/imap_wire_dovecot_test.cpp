// The builders against a real IMAP server: a corpus of plain messages is
// delivered to Dovecot, fetched directly with Python's imaplib (BODY,
// BODYSTRUCTURE and a set of sections), and each answer is compared with
// what the builders write for the same bytes. Structures are read with the
// strict reader and compared after a short, fixed normalisation (below);
// section bytes are compared byte for byte, with two exceptions seen from
// Dovecot 2.3.19: a part that does not exist is NIL for the builders and an
// empty string for Dovecot, and HEADER and TEXT of a part that is not
// message/rfc822 (which RFC 3501 does not define) are not compared: Dovecot
// answers an empty string, the builders the part's header or body.
//
// A nested multipart's close delimiter is followed by an empty line in the
// corpus, as mail programs write it: where nothing separates it from the
// outer delimiter, Dovecot counts the one CRLF between them into the nested
// part (2 bytes and 1 line more), while the views give that CRLF to the
// outer delimiter, as RFC 2046 does.
#include "integration/kit/dovecot.h"
#include "mail/mime/mime_header_field.h"
#include "mailproxy/imapwire/imap_wire_fixture.h"
#include "support/external_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

using imapwire::Crlf;
using qelimap::Item;

struct CorpusMessage {
    const char* name;
    std::string bytes;
};

const std::vector<CorpusMessage>& Corpus()
{
    static const std::vector<CorpusMessage> corpus = {
        {"plain-charset", Crlf("Subject: plain\nFrom: Ann <ann@x.org>\nTo: bob@y.org\n"
                               "Content-Type: text/plain; charset=utf-8\n\nline one\nline two\n")},
        {"plain-no-parameters", Crlf("Subject: bare\nFrom: ann@x.org\nContent-Type: text/plain\n"
                                     "Content-Language: en\n\nbody\n")},
        {"alternative-inline-images",
         Crlf("Subject: pictures\nFrom: \"Ann \\\"Q\\\" Lee\" <ann@x.org>\n"
              "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
              "--alt\nContent-Type: text/plain; charset=us-ascii\n\nsee the picture\n"
              "--alt\nContent-Type: multipart/related; boundary=\"rel\"; type=\"text/html\"\n\n"
              "--rel\nContent-Type: text/html; charset=us-ascii\nContent-Language: en, de\n\n"
              "<img src=\"cid:p1@x\">\n"
              "--rel\nContent-Type: image/png; name=\"p.png\"\nContent-ID: <p1@x>\n"
              "Content-Description: a picture\nContent-Transfer-Encoding: base64\n"
              "Content-Disposition: inline; filename=\"p.png\"; size=4\n"
              "Content-Location: http://x.org/p.png\n\niVBORw0KGgo=\n"
              "--rel--\n\n--alt--\n")},
        {"signed",
         Crlf("Subject: signed\nFrom: ann@x.org\n"
              "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
              "boundary=\"s\"\n\n"
              "--s\nContent-Type: text/plain; charset=us-ascii\n\nsigned text\n"
              "--s\nContent-Type: application/pgp-signature; name=\"signature.asc\"\n"
              "Content-Disposition: attachment; filename=\"signature.asc\"\n\n"
              "-----BEGIN PGP SIGNATURE-----\nAAAA\n-----END PGP SIGNATURE-----\n--s--\n")},
        {"forward-two-levels",
         Crlf("Subject: Fwd: Fwd: news\nFrom: Carl <carl@z.org>\nTo: Team: a@x.org, b@y.org;, c@z.org\n"
              "Content-Type: multipart/mixed; boundary=\"o\"\n\n"
              "--o\nContent-Type: text/plain\n\nforwarding\n"
              "--o\nContent-Type: message/rfc822\nContent-Description: first forward\n\n"
              "Date: Tue, 2 Jan 2024 10:00:00 +0000\nSubject: Fwd: news\n"
              "From: \"Dora \\\\ D\" <dora@w.org>\nSender: s@w.org\nReply-To: r@w.org\n"
              "To: Empty:;, e@w.org\nCc: f@w.org\nIn-Reply-To: <a@w>\nMessage-ID: <b@w>\n"
              "Content-Type: multipart/mixed; boundary=\"i\"\n\n"
              "--i\nContent-Type: text/plain; charset=us-ascii\n\ninner text\n"
              "--i\nContent-Type: message/rfc822\n\n"
              "Subject: news\nFrom: Eve <eve@v.org>\nTo: g@v.org\n\nthe news\nin two lines\n"
              "--i--\n\n--o--\n")},
        {"digest",
         Crlf("Subject: digest\nFrom: list@x.org\nContent-Type: multipart/digest; boundary=\"d\"\n\n"
              "--d\n\nSubject: one\nFrom: a@x.org\n\nfirst\n"
              "--d\n\nSubject: two\nFrom: b@x.org\n\nsecond\n--d--\n")},
        {"eight-bit-names",
         Crlf("Subject: caf\xC3\xA9 menu\nFrom: J\xC3\xBCrgen <j@x.org>\n"
              "Content-Type: multipart/mixed; boundary=\"e\"\n\n"
              "--e\nContent-Type: text/plain; charset=utf-8\n\nGr\xC3\xBC\xC3\x9F" "e\n"
              "--e\nContent-Type: message/rfc822\n\n"
              "Subject: sch\xC3\xB6n\nFrom: \"M\xC3\xBCller, Anna\" <anna@x.org>\n\nhallo\n--e--\n")},
    };
    return corpus;
}

const std::vector<std::string>& SectionItems()
{
    static const std::vector<std::string> items = {
        "BODY.PEEK[1]", "BODY.PEEK[1.1]", "BODY.PEEK[2]", "BODY.PEEK[2.HEADER]", "BODY.PEEK[2.TEXT]",
        "BODY.PEEK[2.MIME]", "BODY.PEEK[2.1]", "BODY.PEEK[HEADER.FIELDS (Subject From)]",
        "BODY.PEEK[HEADER.FIELDS.NOT (Subject)]", "BODY.PEEK[]<10.20>", "BODY.PEEK[]<1000000.5>",
        "BODY.PEEK[TEXT]"};
    return items;
}

// Every corpus message fetched with imaplib: one line per item, "n item
// base64(answer)", the answer being the response's text after "* ".
std::string FetchAll(const qelkit::Dovecot& dovecot)
{
    std::string items = "['BODY', 'BODYSTRUCTURE', 'BODY.PEEK[]'";
    for (const std::string& item : SectionItems())
        items += ", '" + item + "'";
    items += "]";
    const std::string program =
        "import base64, imaplib\n"
        "s = imaplib.IMAP4('127.0.0.1', " + std::to_string(dovecot.imapPort()) + ", timeout=20)\n"
        "s.login('" + qelkit::Dovecot::kUser + "', '" + qelkit::Dovecot::kPassword + "')\n"
        "count = int(s.select('INBOX', readonly=True)[1][0])\n"
        "for n in range(1, count + 1):\n"
        "    for i, item in enumerate(" + items + "):\n"
        "        typ, data = s.fetch(str(n), '(' + item + ')')\n"
        "        raw = b''\n"
        "        for d in data:\n"
        "            raw += d[0] + b'\\r\\n' + d[1] if isinstance(d, tuple) else d\n"
        "        print(n, i, base64.b64encode(raw).decode())\n"
        "s.logout()\n";
    std::string output;
    EXPECT_EQ(qeltest::RunPython(program, "", output), 0) << output;
    return output;
}

std::string Base64Decode(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    u32 bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue;
        bits = bits << 6 | static_cast<u32>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// The value of one FETCH item in "n (NAME value)": what follows the item's
// name (for a section, its "]" and any "<origin>"), without the closing ")".
std::string ValueOf(const std::string& answer, bool section)
{
    size_t at;
    if (section) {
        at = answer.find(']');
        if (at == std::string::npos)
            return "";
        at = answer.find(' ', at);
    } else {
        at = answer.find(' ', answer.find('(') + 1);
    }
    if (at == std::string::npos || answer.empty() || answer.back() != ')')
        return "";
    return answer.substr(at, answer.size() - 1 - at);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The normalisation, each step an answer seen from Dovecot 2.3.19:
//   1. types, subtypes, encodings and parameter names compared in lower case;
//   2. Dovecot's ("charset" "us-ascii") on a text part without parameters
//      is NIL;
//   3. Dovecot's one-element language list is the single tag;
//   4. an address list holding Dovecot's MISSING_DOMAIN is NIL (the
//      builders make a list with an address without "@" NIL);
//   5. Dovecot's raw Content-Location is compared through its URI (the text
//      up to the first blank or comment);
//   6. bytes of 0x80 and above in Dovecot's values read '?' (the views'
//      reading of 8-bit header bytes), and a value sent as a literal is
//      compared as a string.
class Normalise {
public:
    void Body(Item& body, bool extensible)
    {
        if (body.kind != Item::Kind::List || body.items.empty())
            return;
        if (body.items[0].kind == Item::Kind::List) {
            size_t i = 0;
            for (; i < body.items.size() && body.items[i].kind == Item::Kind::List; ++i)
                Body(body.items[i], extensible);
            LowerAt(body, i);
            if (extensible) {
                Parameters(body, i + 1);
                Extension(body, i + 2);
            }
            return;
        }
        LowerAt(body, 0);
        LowerAt(body, 1);
        const bool text = body.items[0].text == "text";
        const bool message = body.items[0].text == "message" && At(body, 1).text == "rfc822";
        Parameters(body, 2);
        if (text && At(body, 2).kind == Item::Kind::List && At(body, 2).items.size() == 2 &&
            body.items[2].items[0].text == "charset" && Lower(body.items[2].items[1].text) == "us-ascii")
            body.items[2] = Item{};
        LowerAt(body, 5);
        size_t next = 7;
        if (message && body.items.size() > 8) {
            Envelope(body.items[7]);
            Body(body.items[8], extensible);
            next = 10;
        } else if (text) {
            next = 8;
        }
        if (extensible)
            Extension(body, next + 1);
    }

    void Envelope(Item& envelope)
    {
        for (size_t i = 2; i < 8 && i < envelope.items.size(); ++i) {
            Item& list = envelope.items[i];
            for (const Item& address : list.items)
                if (At(address, 3).text == "MISSING_DOMAIN")
                    list = Item{};
        }
    }

    static void Bytes(Item& item)
    {
        item.literal = false;
        for (char& c : item.text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        for (Item& child : item.items)
            Bytes(child);
    }

private:
    static const Item& At(const Item& item, size_t i)
    {
        static const Item none;
        return i < item.items.size() ? item.items[i] : none;
    }
    static void LowerAt(Item& item, size_t i)
    {
        if (i < item.items.size() && item.items[i].kind == Item::Kind::String)
            item.items[i].text = Lower(item.items[i].text);
    }
    static void Parameters(Item& item, size_t i)
    {
        if (i >= item.items.size() || item.items[i].kind != Item::Kind::List)
            return;
        for (size_t n = 0; n < item.items[i].items.size(); n += 2)
            LowerAt(item.items[i], n);
    }
    void Extension(Item& body, size_t at)
    {
        // Disposition, language, location follow the MD5 or the parameters.
        if (at < body.items.size() && body.items[at].kind == Item::Kind::List) {
            LowerAt(body.items[at], 0);
            Parameters(body.items[at], 1);
        }
        Item& language = at + 1 < body.items.size() ? body.items[at + 1] : scratch_;
        if (language.kind == Item::Kind::List && language.items.size() == 1)
            language = Item(language.items[0]);
        Item& location = at + 2 < body.items.size() ? body.items[at + 2] : scratch_;
        if (location.kind == Item::Kind::String)
            location.text = location.text.substr(0, location.text.find_first_of(" ("));
    }
    Item scratch_;
};

std::string Render(const Item& item)
{
    switch (item.kind) {
    case Item::Kind::Nil:
        return "NIL";
    case Item::Kind::Number:
    case Item::Kind::Atom:
        return item.text;
    case Item::Kind::String: {
        std::string text;
        QELIMAPWireAppendString(text, item.text);
        return text;
    }
    case Item::Kind::List: {
        std::string text = "(";
        for (size_t i = 0; i < item.items.size(); ++i)
            text += (i ? " " : "") + Render(item.items[i]);
        return text + ")";
    }
    }
    return "";
}

// Both sides go through the same normalisation.
void CompareStructure(const std::string& name, const std::string& ours, const std::string& theirs, bool extensible)
{
    auto mine = qelimap::ParseItem(ours);
    auto dovecot = qelimap::ParseItem(theirs);
    ASSERT_TRUE(mine.has_value()) << name << ": " << ours;
    ASSERT_TRUE(dovecot.has_value()) << name << " (Dovecot): " << theirs;
    for (Item* tree : {&*mine, &*dovecot}) {
        Normalise::Bytes(*tree);
        Normalise().Body(*tree, extensible);
    }
    EXPECT_EQ(Render(*mine), Render(*dovecot)) << name << (extensible ? " BODYSTRUCTURE" : " BODY");
}

// "BODY.PEEK[2.HEADER]<1.2>" as the builders take it; the request points
// into `address` and `names`.
imapwire::SectionRequest Request(const std::string& item, std::string& address, std::vector<std::string>& names)
{
    imapwire::SectionRequest request;
    std::string spec = item.substr(item.find('[') + 1);
    const std::string partial = spec.substr(spec.find(']') + 1);
    spec = spec.substr(0, spec.find(']'));
    if (!partial.empty()) {
        request.origin = static_cast<u32>(std::stoul(partial.substr(1)));
        request.size = static_cast<u32>(std::stoul(partial.substr(partial.find('.') + 1)));
    }
    address.clear();
    while (!spec.empty() && std::isdigit(static_cast<unsigned char>(spec[0]))) {
        const size_t dot = spec.find('.');
        address += (address.empty() ? "" : ".") + spec.substr(0, dot);
        spec = dot == std::string::npos ? "" : spec.substr(dot + 1);
    }
    request.address = address.empty() ? nullptr : address.c_str();
    if (spec.rfind("HEADER.FIELDS", 0) == 0) {
        request.type = spec.rfind("HEADER.FIELDS.NOT", 0) == 0 ? kQELIMAPWireSectionFieldsNot
                                                                : kQELIMAPWireSectionFields;
        std::istringstream list(spec.substr(spec.find('(') + 1, spec.find(')') - spec.find('(') - 1));
        for (std::string n; list >> n;)
            names.push_back(n);
        for (const std::string& n : names)
            request.names.push_back(n);
    } else if (spec == "HEADER") {
        request.type = kQELIMAPWireSectionHeader;
    } else if (spec == "TEXT") {
        request.type = kQELIMAPWireSectionText;
    } else if (spec == "MIME") {
        request.type = kQELIMAPWireSectionMIME;
    }
    return request;
}

bool SecondPartIsMessage(QELMIMEPart* top)
{
    QELMIMEPart* part = nullptr;
    QELMIMEPartPeekSubparts(top, &part);
    if (part != nullptr)
        QELMIMEPartPeekNextSibling(part, &part);
    const char* type = nullptr;
    const char* subtype = nullptr;
    return part != nullptr && QELMIMEPartPeekTypeAndEncoding(part, &type, &subtype, nullptr) == 0 &&
           std::string(type) == "message" && std::string(subtype) == "rfc822";
}

TEST(ImapWireDovecotInterop, BuildersAnswerAsDovecotDoes)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    qeltest::TempDir dir;
    qelkit::TestCA ca(dir.Path(), "test");
    const qelkit::CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    qelkit::Dovecot dovecot(dir, cert);
    for (size_t i = 0; i < Corpus().size(); ++i)
        dovecot.Deliver("100000000" + std::to_string(i) + ".m" + std::to_string(i), Corpus()[i].bytes);
    ASSERT_TRUE(dovecot.waitReady());

    // answers[n][item]
    std::map<int, std::map<int, std::string>> answers;
    std::istringstream lines(FetchAll(dovecot));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int n = 0, item = 0;
        std::string encoded;
        fields >> n >> item >> encoded;
        answers[n][item] = Base64Decode(encoded);
    }
    ASSERT_EQ(answers.size(), Corpus().size()) << dovecot.log();

    size_t sectionsCompared = 0;
    for (const auto& [n, items] : answers) {
        // Which corpus message this is: by its whole bytes.
        std::string whole;
        const auto wholeValue = qelimap::ParseSectionValue(ValueOf(items.at(2), true));
        ASSERT_TRUE(wholeValue.has_value()) << items.at(2);
        const auto found = std::find_if(Corpus().begin(), Corpus().end(),
                                        [&](const CorpusMessage& m) { return m.bytes == wholeValue->text; });
        ASSERT_NE(found, Corpus().end()) << n;
        ReadOnlyMessage view(found->bytes);

        for (bool extensible : {false, true}) {
            const auto ours = imapwire::Structure(view.top(), extensible);
            ASSERT_EQ(ours.error, 0) << found->name;
            CompareStructure(found->name, ours.text, ValueOf(items.at(extensible ? 1 : 0), false).substr(1),
                             extensible);
        }
        for (size_t s = 0; s < SectionItems().size(); ++s) {
            std::string address;
            std::vector<std::string> names;
            const auto ours = imapwire::Section(view.top(), Request(SectionItems()[s], address, names));
            ASSERT_EQ(ours.error, 0) << found->name << " " << SectionItems()[s];
            const std::string theirs = ValueOf(items.at(static_cast<int>(s) + 3), true);
            const auto mine = qelimap::ParseSectionValue(ours.text);
            const auto dovecotValue = qelimap::ParseSectionValue(theirs);
            ASSERT_TRUE(mine.has_value());
            ASSERT_TRUE(dovecotValue.has_value()) << found->name << " " << SectionItems()[s] << ": " << theirs;
            if (mine->IsNil() && !dovecotValue->IsNil() && dovecotValue->text.empty())
                continue;
            const std::string& item = SectionItems()[s];
            if ((item.find("2.HEADER]") != std::string::npos || item.find("2.TEXT]") != std::string::npos) &&
                !SecondPartIsMessage(view.top()))
                continue;
            EXPECT_EQ(mine->IsNil(), dovecotValue->IsNil()) << found->name << " " << item;
            EXPECT_EQ(mine->text, dovecotValue->text) << found->name << " " << item;
            ++sectionsCompared;
        }
    }
    // Most rows are compared, not passed over.
    EXPECT_GE(sectionsCompared, Corpus().size() * SectionItems().size() / 2);
}

// Perl's Mail::IMAPClient reads every BODYSTRUCTURE without a literal, of
// the corpus above and of the MIME test messages, as one body.
TEST(ImapWirePerlInterop, MailIMAPClientReadsEveryBodyStructure)
{
    QEL_REQUIRE_PROGRAMS("perl");
    std::vector<std::string> messages;
    for (const CorpusMessage& m : Corpus())
        messages.push_back(m.bytes);
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QEL_TEST_DATA_DIR) + "/mime")) {
        if (entry.path().extension() != ".eml")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        messages.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::string input;
    size_t count = 0;
    for (const std::string& message : messages) {
        ReadOnlyMessage view(message);
        const auto result = imapwire::Structure(view.top(), true);
        if (result.error != 0 || result.text.find("}\r\n") != std::string::npos)
            continue;
        input += "* 1 FETCH (BODYSTRUCTURE " + result.text + ")\n";
        ++count;
    }
    ASSERT_GE(count, 20u);
    std::string output;
    ASSERT_EQ(qeltest::RunTool("perl -MMail::IMAPClient::BodyStructure -ne "
                               "'print defined(Mail::IMAPClient::BodyStructure->new($_)) ? \"ok\\n\" : \"refused $_\"'",
                               input, output),
              0)
        << output;
    std::string expected;
    for (size_t i = 0; i < count; ++i)
        expected += "ok\n";
    EXPECT_EQ(output, expected);
}

} // namespace
