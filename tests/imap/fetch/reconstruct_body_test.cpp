// A header fetched without its MIME fields gets them back from the cached
// BODYSTRUCTURE, alone and through the handling of the server's response.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fetch_response_fixture.h"
#include "imap/fetch/reconstruct_body.h"

using namespace QELProxy;

namespace {

std::string Rebuilt(const std::string& header, const char* structure)
{
    Buffer<unsigned char, MallocAllocator> out;
    ReconstructBody(header, reinterpret_cast<const unsigned char*>(structure),
                    structure != nullptr ? std::strlen(structure) : 0, out);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

QELError RebuildError(const char* structure)
{
    try {
        Rebuilt("Subject: x\r\n\r\n", structure);
    } catch (const QELException& e) {
        return e.code();
    }
    return kQELError_NoErr;
}

TEST(ReconstructBody, FieldsFromASinglePartStructure)
{
    const std::string header = "Subject: x\r\n\r\n";
    struct Row {
        const char* structure;
        std::string fields;
    } const rows[] = {
        {"(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92)",
         "Content-Type: TEXT/PLAIN; CHARSET=\"US-ASCII\"\r\nContent-Transfer-Encoding: 7BIT\r\n"},
        {"(\"APPLICATION\" \"PGP-KEYS\" NIL \"<k@example.org>\" NIL NIL 10)",
         "Content-Type: APPLICATION/PGP-KEYS\r\nContent-ID: <k@example.org>\r\n"},
        {"(\"TEXT\" \"HTML\" (\"CHARSET\" \"utf-8\" \"FORMAT\" \"flowed\") nil \"d\" "
         "\"QUOTED-PRINTABLE\" 5 1)",
         "Content-Type: TEXT/HTML; CHARSET=\"utf-8\"; FORMAT=\"flowed\"\r\n"
         "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n"},
        // A multipart, or no structure: the header alone.
        {"((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)(\"TEXT\" \"HTML\" NIL NIL NIL \"7BIT\" "
         "1 1) \"ALTERNATIVE\")",
         ""},
        {nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.structure != nullptr ? row.structure : "none");
        EXPECT_EQ(Rebuilt(header, row.structure), row.fields + header);
    }
}

TEST(ReconstructBody, RefusesWhatTheStrictGrammarRefuses)
{
    for (const char* structure : {
             "(\"TEXT\" \"PLAIN\" NIL NIL NIL)",                          // five items
             "(\"TEXT\" \"PLAIN\" (\"CHARSET\") NIL NIL \"7BIT\" 1 1)",   // odd parameters
             "(\"TEXT\" (\"PLAIN\") NIL NIL NIL \"7BIT\" 1 1)",           // a list as subtype
             "(\"TEXT\" \"PLAIN\" NIL NIL {3}\r\nabc \"7BIT\" 1 1)",      // a literal
             "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1) trailing",    // more than one token
             "\"TEXT\"",                                                  // not a list
         }) {
        SCOPED_TRACE(structure);
        EXPECT_EQ(RebuildError(structure), kQELError_CorruptRecord);
    }
}

class HeaderOnlyAnswerTest : public FetchResponseTest {
protected:
    // Message 4 encrypted, its structure cached without its body.
    void CacheStructure(const std::string& structure)
    {
        Box().SetQELEncoded(4, true);
        auto* text = static_cast<unsigned char*>(std::malloc(structure.size()));
        std::memcpy(text, structure.data(), structure.size());
        Cache().AddAndAcquireMessage_shared(&M().header, nullptr, 0, nullptr, 0, text,
                                            structure.size(), 40, true);
    }
    std::string HeaderOnly(const std::string& header)
    {
        ClientFetch("4 BODY.PEEK[HEADER]", {4});
        return Deliver("* 4 FETCH (UID 40 BODY[HEADER.FIELDS.NOT (Content-Type "
                       "Content-Transfer-Encoding Content-ID)] " +
                       Literal(header) + ")\r\n");
    }
};

TEST_F(HeaderOnlyAnswerTest, AnswerCarriesTheCachedMIMEFields)
{
    CacheStructure("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92)");
    const std::string header = "Subject: sealed\r\nFrom: bob@example.org\r\n\r\n";
    EXPECT_EQ(HeaderOnly(header),
              "* 4 FETCH (UID 40 BODY[HEADER] " +
                  Literal("Content-Type: TEXT/PLAIN; CHARSET=\"US-ASCII\"\r\n"
                          "Content-Transfer-Encoding: 7BIT\r\n" +
                          header) +
                  ")\r\n");
    EXPECT_EQ(peer->Count(kQELProxyEvent_ProcessMessage), 0u);
}

TEST_F(HeaderOnlyAnswerTest, CachedStructureWithALiteralGivesTheHeaderAsSent)
{
    CacheStructure("(\"TEXT\" \"PLAIN\" (\"NAME\" {4}\r\n\xE4\xF6\xFC!) NIL NIL \"8BIT\" 3 1)");
    const std::string header = "Subject: sealed\r\n\r\n";
    EXPECT_EQ(HeaderOnly(header), "* 4 FETCH (UID 40 BODY[HEADER] " + Literal(header) + ")\r\n");
}

} // namespace
