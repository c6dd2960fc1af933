// Dovecot's BODY and BODYSTRUCTURE items for messages that are, or carry,
// encrypted or signed parts (OpenPGP/MIME, S/MIME, armored text, .asc,
// .gpg, .sig and .qel attachments, and names that only look like them).
// The answers are committed (tests/data/imap/encrypted-structures.txt) and
// walked by the IMAP tests; this test holds the committed record equal to
// what Dovecot answers now, and writes it again when
// QEL_IMAP_STRUCTURES_RECORD names a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "integration/kit/kit.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;

// One line per message and item: "<file> BODY <item>" and
// "<file> BODYSTRUCTURE <item>", the item as Dovecot sent it.
constexpr const char* kProgram = R"PY(
import imaplib, os, re, sys
PORT, USER, PASSWORD, CORPUS = sys.argv[1:5]
session = imaplib.IMAP4('127.0.0.1', int(PORT), timeout=30)
session.login(USER, PASSWORD)
session.create('Structures')
names = sorted(n for n in os.listdir(CORPUS) if n.endswith('.eml'))
for name in names:
    with open(os.path.join(CORPUS, name), 'rb') as f:
        message = f.read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    typ, data = session.append('Structures', None, '"15-Dec-2026 10:00:00 +0000"', message)
    if typ != 'OK':
        sys.exit('APPEND of %s: %r' % (name, data))
session.select('Structures', readonly=True)
for item in ('BODY', 'BODYSTRUCTURE'):
    for number, name in enumerate(names, 1):
        typ, data = session.fetch(str(number), '(' + item + ')')
        if typ != 'OK' or len(data) != 1 or not isinstance(data[0], bytes):
            sys.exit('FETCH %s of %s: %r' % (item, name, data))
        m = re.match(rb'\d+ \(' + item.encode() + rb' (.*)\)$', data[0])
        if not m:
            sys.exit('FETCH %s of %s: %r' % (item, name, data))
        print(name, item, m.group(1).decode('ascii'))
session.logout()
)PY";

TEST(IMAPEncryptedStructuresInterop, DovecotAnswersAsRecorded)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    qeltest::TempDir dir;
    TestCA ca(dir.Path(), "test");
    const CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    const std::string data = std::string(QEL_TEST_DATA_DIR) + "/imap";
    const qeltest::CommandResult result = qeltest::runCommand(
        {qeltest::kPython, "-c", kProgram, std::to_string(dovecot.imapPort()), Dovecot::kUser,
         Dovecot::kPassword, data + "/encrypted"},
        {}, 60);
    ASSERT_EQ(result.status, 0) << result.output << "\nDovecot's log:\n" << dovecot.log();

    if (const char* record = std::getenv("QEL_IMAP_STRUCTURES_RECORD");
        record != nullptr && *record) {
        std::ofstream out(record, std::ios::binary);
        out << result.output;
    }
    std::ifstream in(data + "/encrypted-structures.txt", std::ios::binary);
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(result.output, committed.str());
}

} // namespace
