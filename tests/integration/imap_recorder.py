# Records what an IMAP server sends, command by command, for the tests that
# read IMAP without a server (run it with Debian's /usr/bin/python3):
#   imap_recorder.py --port P --user U --password W --corpus DIR --out DIR
# It logs in on 127.0.0.1:P over a plain socket, creates a few mailboxes,
# APPENDs every DIR/*.eml (sorted by name; LF line ends become CR LF) to
# INBOX with a fixed internal date, then runs the command list below. For
# command N (3 digits, from 001; 000 is the greeting) it writes
#   NNN-LABEL.client  the bytes it sent (a literal's bytes included)
#   NNN-LABEL.server  every byte the server sent from the command's first
#                     byte up to and including its tagged completion
# into the --out folder. After LOGOUT a second session logs in without
# asking CAPABILITY first (its "NNN-greeting-second.server" has no .client). It exits 1, naming the command, when a completion
# is not the one expected or the server falls silent or closes.
import argparse
import os
import re
import socket
import sys

TIMEOUT = 20
LITERAL = re.compile(rb"\{(\d+)\+?\}$")


class Failure(Exception):
    pass


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.pending = b""

    def _more(self):
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            raise Failure("the server sent nothing for %d s" % TIMEOUT)
        if not chunk:
            raise Failure("the server closed the connection")
        self.pending += chunk

    def _line(self):
        while b"\r\n" not in self.pending:
            self._more()
        line, self.pending = self.pending.split(b"\r\n", 1)
        return line + b"\r\n"

    def _bytes(self, count):
        while len(self.pending) < count:
            self._more()
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def response(self):
        """One whole response: its lines and the literals they announce."""
        raw = b""
        while True:
            line = self._line()
            raw += line
            match = LITERAL.search(line[:-2])
            if not match:
                return raw
            raw += self._bytes(int(match.group(1)))

    def send(self, data):
        self.sock.sendall(data)


def run(conn, tag, parts, received):
    """Sends a command (parts after the first wait for a continuation) and
    returns the completion's status word."""
    for index, part in enumerate(parts):
        conn.send(part)
        last = index == len(parts) - 1
        while True:
            response = conn.response()
            received.append(response)
            if response.startswith(tag + b" "):
                return response.split(b" ", 2)[1].decode("ascii", "replace")
            if response.startswith(b"+") and not last:
                break


def literal(data):
    return b"{%d}\r\n" % len(data), data


def commands(corpus):
    """(label, expected status, parts) for every command after the greeting."""
    out = []

    def add(label, line, status="OK"):
        out.append((label, status, [line]))

    def add_literal(label, head, data, status="OK"):
        announce, body = literal(data)
        out.append((label, status, [head + announce, body + b"\r\n"]))

    add("capability", b"CAPABILITY")
    add("login", b"LOGIN {user} {password}")
    add("capability-authenticated", b"CAPABILITY")
    for name in (b"Archive", b"Archive.2024", b'"Sent Items"', b'"Say \\"hi\\""',
                 b"Entw&APw-rfe"):
        add("create", b"CREATE " + name)
    for name in (b"Archive", b'"Sent Items"'):
        add("subscribe", b"SUBSCRIBE " + name)
    flags = [b"(\\Seen)", b"()", b"(\\Seen \\Answered)", b"(\\Flagged)", b"(\\Seen $Forwarded)",
             b"(\\Draft)"]
    for number, message in enumerate(corpus):
        date = b'"%02d-Mar-2024 %02d:%02d:00 +0100"' % (4 + number, 8 + number, 5 * number)
        add_literal("append", b"APPEND INBOX %s %s " % (flags[number % len(flags)], date), message)
    add_literal("append-sent", b'APPEND "Sent Items" (\\Seen) ', corpus[0])
    add("list-all", b'LIST "" "*"')
    add("list-top", b'LIST "" "%"')
    add("list-pattern", b'LIST "Archive" "*"')
    add("lsub-all", b'LSUB "" "*"')
    add("status", b"STATUS INBOX (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)")
    add("status-quoted-name", b'STATUS "Say \\"hi\\"" (MESSAGES UIDNEXT)')
    add("examine", b"EXAMINE INBOX")
    add("fetch-examined-text", b"FETCH 2 BODY[TEXT]")
    add("select", b"SELECT INBOX")
    add("select-missing", b"SELECT Missing", "NO")
    add("select-again", b"SELECT INBOX")
    add("search-all", b"SEARCH ALL")
    add("search-unseen", b"SEARCH UNSEEN")
    add("search-from", b'SEARCH FROM "example.org" NOT SUBJECT "plan"')
    add("search-or-header", b'SEARCH OR HEADER Message-ID "groups" SUBJECT "Nested"')
    add_literal("search-charset-literal", b"SEARCH CHARSET UTF-8 SUBJECT ",
                "Grüße".encode("utf-8"))
    add("uid-search", b"UID SEARCH 2:* SEEN")
    add("store-add", b"STORE 1 +FLAGS (\\Flagged)")
    add("store-remove", b"STORE 1:2 -FLAGS (\\Seen)")
    add("store-silent", b"STORE 3 +FLAGS.SILENT (\\Deleted)")
    add("store-replace", b"STORE 4 FLAGS ($Label1 \\Answered)")
    add("store-bad-flag", b"UID STORE 1:* +FLAGS.SILENT (\\Recent)", "BAD")
    add("uid-store-uids", b"UID STORE 5 -FLAGS ($Forwarded)")
    add("fetch-attributes", b"FETCH 1:* (FLAGS UID RFC822.SIZE INTERNALDATE)")
    add("fetch-envelope", b"FETCH 1:* ENVELOPE")
    add("fetch-body", b"FETCH 1:* BODY")
    add("fetch-bodystructure", b"FETCH 1:* BODYSTRUCTURE")
    add("uid-fetch", b"UID FETCH 1:* (UID FLAGS)")
    add("fetch-peek-whole", b"FETCH 1:* BODY.PEEK[]")
    add("fetch-peek-header", b"FETCH 1:* BODY.PEEK[HEADER]")
    add("fetch-header-fields", b"FETCH 1:* BODY.PEEK[HEADER.FIELDS (From To Subject)]")
    add("fetch-header-fields-not", b"FETCH 1:3 BODY.PEEK[HEADER.FIELDS.NOT (Date Message-ID)]")
    add("fetch-partial", b"FETCH 1:* BODY.PEEK[]<0.64>")
    add("fetch-partial-beyond", b"FETCH 2 BODY.PEEK[TEXT]<4000.10>")
    add("fetch-nested-parts", b"FETCH 4 (BODY.PEEK[1] BODY.PEEK[1.1] BODY.PEEK[1.2.MIME] "
                              b"BODY.PEEK[2.2] BODY.PEEK[3.MIME])")
    add("fetch-forward-parts", b"FETCH 5 (BODY.PEEK[2] BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT] "
                               b"BODY.PEEK[2.1.1] BODY.PEEK[2.2.HEADER.FIELDS (Subject)] "
                               b"BODY.PEEK[2.2.TEXT])")
    add("fetch-missing-part", b"FETCH 1 BODY.PEEK[9]")
    add("fetch-text-sets-seen", b"FETCH 2 (BODY[TEXT] FLAGS)")
    add("uid-fetch-sections", b"UID FETCH 3,6 (BODY.PEEK[1] BODY.PEEK[HEADER.FIELDS (Subject)])")
    add("fetch-bad-attribute", b"FETCH 1 (FLAGS BOGUS)", "BAD")
    add("logout", b"LOGOUT")
    # A second session logs in at once: the completion carries the
    # capabilities as a response code.
    out.append(("greeting-second", None, []))
    add("login-first", b"LOGIN {user} {password}")
    add("logout-second", b"LOGOUT")
    return out


def main():
    parser = argparse.ArgumentParser()
    for name in ("--port", "--user", "--password", "--corpus", "--out"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    corpus = []
    for name in sorted(os.listdir(args.corpus)):
        if name.endswith(".eml"):
            with open(os.path.join(args.corpus, name), "rb") as file:
                data = file.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            corpus.append(data)
    os.makedirs(args.out, exist_ok=True)
    conn = Connection(int(args.port))

    def save(number, label, sent, received):
        stem = os.path.join(args.out, "%03d-%s" % (number, label))
        if sent is not None:
            with open(stem + ".client", "wb") as file:
                file.write(sent)
        with open(stem + ".server", "wb") as file:
            file.write(received)

    save(0, "greeting", None, conn.response())
    for number, (label, expected, parts) in enumerate(commands(corpus), start=1):
        try:
            if not parts:
                conn.sock.close()
                conn = Connection(int(args.port))
                save(number, label, None, conn.response())
                continue
            tag = b"A%03d" % number
            parts = [part.replace(b"{user}", args.user.encode()).replace(
                b"{password}", args.password.encode()) if index == 0 else part
                for index, part in enumerate(parts)]
            parts[0] = tag + b" " + parts[0]
            if len(parts) == 1:
                parts[0] += b"\r\n"
            received = []
            try:
                status = run(conn, tag, parts, received)
            finally:
                save(number, label, b"".join(parts), b"".join(received))
        except (Failure, OSError) as error:
            print("%03d %s: %s" % (number, label, error), file=sys.stderr)
            return 1
        if status != expected:
            print("%03d %s: %s instead of %s" % (number, label, status, expected), file=sys.stderr)
            return 1
    print("recorded %d commands" % number)
    return 0


if __name__ == "__main__":
    sys.exit(main())
