// Dovecot's answers that the FETCH reader's UID mapping is checked against:
// a mailbox of 300 messages with expunged gaps, its "UID SEARCH UID 1:*",
// and "UID FETCH set (UID)" for a table of UID sets. The answers are
// committed (tests/data/imap/uidmap.txt) and replayed by the IMAP tests
// through the reader; this test holds the committed record equal to what
// Dovecot answers now, and writes it again when QEL_IMAP_UIDMAP_RECORD names
// a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "integration/kit/kit.h"
#include "platform/support/run_command.h"

namespace {

using namespace qelkit;

// One line "search <uids>" and one line "fetch <set> <sequence numbers>" per
// set, the numbers in the order Dovecot sent them.
constexpr const char* kProgram = R"PY(
import imaplib, re, sys
PORT, USER, PASSWORD = sys.argv[1:4]
session = imaplib.IMAP4('127.0.0.1', int(PORT), timeout=30)
session.login(USER, PASSWORD)
for n in range(1, 301):
    message = 'From: a@example.org\r\nSubject: %d\r\n\r\nbody %d\r\n' % (n, n)
    session.append('INBOX', None, None, message.encode())
session.select('INBOX')
# Gaps: single UIDs, runs, and the last two messages.
session.uid('STORE', '5,10:19,50,100:150,201,203,205,299:300', '+FLAGS.SILENT', '(\\Deleted)')
session.expunge()
typ, data = session.uid('SEARCH', None, 'UID', '1:*')
print('search', data[0].decode())
SETS = ['1:*', '*', '10:19', '12:14', '9:20', '20:9', '150:100', '100:151', '151:100', '5', '6',
        '201', '202', '201:205', '298', '299', '299:400', '400:*', '*:400', '1000', '1:4,6',
        '4:6,18:22,149,152', '2,2,2:3', '300:*']
for uidset in SETS:
    typ, data = session.uid('FETCH', uidset, '(UID)')
    numbers = []
    for item in data:
        if isinstance(item, bytes):
            m = re.match(rb'(\d+) \(UID \d+\)', item)
            if m:
                numbers.append(m.group(1).decode())
    print('fetch', uidset, ' '.join(numbers))
session.logout()
)PY";

TEST(IMAPUIDMapInterop, DovecotAnswersAsRecorded)
{
    QEL_REQUIRE_PROGRAMS("dovecot", "openssl", qeltest::kPython);
    qeltest::TempDir dir;
    TestCA ca(dir.Path(), "test");
    const CertFiles cert = ca.issue("server");
    ASSERT_TRUE(ca.ok()) << ca.error();
    Dovecot dovecot(dir, cert);
    ASSERT_TRUE(dovecot.waitReady());
    const qeltest::CommandResult result = qeltest::runCommand(
        {qeltest::kPython, "-c", kProgram, std::to_string(dovecot.imapPort()), Dovecot::kUser,
         Dovecot::kPassword},
        {}, 100);
    ASSERT_EQ(result.status, 0) << result.output << "\nDovecot's log:\n" << dovecot.log();

    if (const char* record = std::getenv("QEL_IMAP_UIDMAP_RECORD"); record != nullptr && *record) {
        std::ofstream out(record, std::ios::binary);
        out << result.output;
    }
    std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/imap/uidmap.txt", std::ios::binary);
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(result.output, committed.str());
}

} // namespace
