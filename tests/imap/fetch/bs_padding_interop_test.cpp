// Padded BODYSTRUCTURE texts as a widely used client library reads them:
// Perl's Mail::IMAPClient parser must accept every padded text of the
// recorded Dovecot corpus and see the same parts, each with its own size or
// that size padded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imap/fetch/bs_padding.h"
#include "support/external_tool.h"

namespace {

constexpr const char* kPerl = "/usr/bin/perl";

// One line per input line: "bad", or "ok" then " id:type/subtype:size" per part.
constexpr const char* kScript = R"PERL(
use Mail::IMAPClient::BodyStructure;
$SIG{__WARN__} = sub {}; # a multipart has no size of its own
while (my $line = <STDIN>) {
    chomp $line;
    my $bs = Mail::IMAPClient::BodyStructure->new("* 1 FETCH (BODYSTRUCTURE $line)");
    if (!defined $bs) { print "bad\n"; next; }
    my $out = "ok";
    my @parts = $bs->bodystructure;
    @parts = ($bs) if uc($bs->bodytype) ne "MULTIPART";
    for my $p (@parts) {
        my $size = eval { $p->bodysize } // "-";
        my $id = eval { $p->id } // "0";
        $out .= " " . $id . ":" . lc($p->bodytype . "/" . $p->bodysubtype) . ":" . $size;
    }
    print "$out\n";
}
)PERL";

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, by);)
        out.push_back(item);
    return out;
}

// The BODYSTRUCTURE items of the recorded transcript, and a few of our own.
std::vector<std::string> Corpus()
{
    std::ifstream in(std::filesystem::path(QEL_TEST_DATA_DIR) / "imap" /
                         "044-fetch-bodystructure.server",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::vector<std::string> out;
    for (std::string line : Split(bytes.str(), '\n')) {
        const size_t at = line.find("(BODYSTRUCTURE ");
        if (at == std::string::npos)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A structure holding a literal is not for the strict grammar; it is
        // relayed unpadded.
        if (!line.empty() && line.back() == '}') {
            const std::string head = line.substr(at + 15);
            unsigned char* none = nullptr;
            size_t noneLength = 0;
            EXPECT_EQ(QELProxyPadBodystructure(reinterpret_cast<const unsigned char*>(head.data()),
                                               head.size(), &none, &noneLength),
                      -11444);
            continue;
        }
        out.push_back(line.substr(at + 15, line.size() - at - 16));
    }
    out.push_back("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\" \"NAME\" \"a.txt\") NIL NIL "
                  "\"BASE64\" 1000 20 NIL NIL NIL NIL)");
    out.push_back("((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" "
                  "1431654400 3 NIL NIL NIL NIL)(\"APPLICATION\" \"PGP-ENCRYPTED\" NIL NIL NIL "
                  "\"7BIT\" 12 NIL (\"ATTACHMENT\" (\"FILENAME\" \"report.asc\")) NIL NIL) "
                  "\"ENCRYPTED\" (\"PROTOCOL\" \"application/pgp-encrypted\" \"BOUNDARY\" \"b\") "
                  "NIL NIL NIL)");
    return out;
}

TEST(BodystructurePaddingInterop, PerlMailIMAPClientReadsEveryPaddedText)
{
    QEL_REQUIRE_PROGRAMS(kPerl);
    const std::vector<std::string> corpus = Corpus();
    ASSERT_GE(corpus.size(), 7u);
    std::string original, padded;
    for (const std::string& text : corpus) {
        unsigned char* out = nullptr;
        size_t outLength = 0;
        ASSERT_EQ(QELProxyPadBodystructure(reinterpret_cast<const unsigned char*>(text.data()),
                                           text.size(), &out, &outLength),
                  0)
            << text;
        original += text + "\n";
        padded += std::string(reinterpret_cast<char*>(out), outLength) + "\n";
        std::free(out);
    }
    const std::string command = std::string(kPerl) + " -e '" + kScript + "'";
    std::string before, after;
    ASSERT_EQ(qeltest::RunTool(command, original, before), 0);
    ASSERT_EQ(qeltest::RunTool(command, padded, after), 0);
    const auto beforeLines = Split(before, '\n');
    const auto afterLines = Split(after, '\n');
    ASSERT_EQ(beforeLines.size(), corpus.size());
    ASSERT_EQ(afterLines.size(), corpus.size());
    size_t changed = 0;
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i]);
        const auto was = Split(beforeLines[i], ' ');
        const auto is = Split(afterLines[i], ' ');
        ASSERT_EQ(was[0], "ok");
        ASSERT_EQ(is[0], "ok");
        ASSERT_EQ(was.size(), is.size());
        for (size_t p = 1; p < was.size(); ++p) {
            const auto a = Split(was[p], ':');
            const auto b = Split(is[p], ':');
            ASSERT_EQ(a.size(), 3u);
            ASSERT_EQ(b.size(), 3u);
            EXPECT_EQ(a[0], b[0]);
            EXPECT_EQ(a[1], b[1]);
            if (a[2] == b[2] || a[2] == "-")
                continue;
            ++changed;
            EXPECT_EQ(a[1].rfind("text/", 0), 0u) << was[p];
            EXPECT_EQ(std::stoul(b[2]), QELProxyPadRFC822Size(std::stoul(a[2]))) << was[p];
        }
    }
    EXPECT_GE(changed, 7u) << before << after;
}

} // namespace
