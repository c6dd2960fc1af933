"""BitlBee, an IRC gateway with an OSCAR client of its own, driven over IRC
for the tests.

    bitlbee_irc.py --dir DIR --socks-port P --server A --screen-name NAME
                   --password PW --journal FILE [--timeout 10]
    bitlbee_irc.py --dir DIR --journal FILE --check

It writes DIR/bitlbee.conf (inetd mode, open authentication, every
connection through the SOCKS5 proxy on 127.0.0.1:P) and runs
`bitlbee -I -c DIR/bitlbee.conf -d DIR` with the IRC session on a socket
pair as its standard input and output. It registers a nick, asks the
control channel which protocols BitlBee offers, and ends with status 3 and
"BitlBee lacks the oscar protocol" when oscar is not among them (with
--check it ends there, with status 0 when oscar is offered). Otherwise it
adds the account (server A), switches it on and waits until BitlBee says it
is logged in ("online" in the journal).

Then it follows orders on its standard input, one JSON object a line, each
journaled as "order-done"; it ends at "quit" or the end of the input:
    {"do": "add", "name": SCREEN_NAME}   (to the buddy list, nick = name)
    {"do": "send", "to": NICK, "text": TEXT}
    {"do": "status"}   (journals "status" with BitlBee's account list line)
Every private message received is journaled as "message" (from, text),
every line of the control channel as "root" (text). BitlBee is ended by
its process id; its standard error is DIR/bitlbee.err.
"""
import argparse
import json
import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time

from oscar_wire import Journal

CONTROL = "&bitlbee"
NICK = "tester"
PRIVMSG = re.compile(r"^:([^! ]+)![^ ]* PRIVMSG ([^ ]+) :(.*)$")


class Failed(Exception):
    pass


class Session:
    """The IRC side of one BitlBee process."""

    def __init__(self, options):
        self.options = options
        self.journal = Journal(options.journal)
        self.lines = queue.Queue()
        self.process = None
        self.sock = None

    def start(self):
        directory = self.options.dir
        config = os.path.join(directory, "bitlbee.conf")
        with open(config, "w") as out:
            out.write("[settings]\nRunMode = Inetd\nAuthMode = Open\nConfigDir = %s\n" % directory)
            if self.options.socks_port:
                out.write("Proxy = socks5://127.0.0.1:%d\n" % self.options.socks_port)
        ours, theirs = socket.socketpair()
        with open(os.path.join(directory, "bitlbee.err"), "wb") as errors:
            self.process = subprocess.Popen(["bitlbee", "-I", "-c", config, "-d", directory],
                                            stdin=theirs, stdout=theirs, stderr=errors)
        theirs.close()
        self.sock = ours
        self.journal.write(event="started", pid=self.process.pid)
        threading.Thread(target=self.reading, daemon=True).start()

    def reading(self):
        buffered = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.lines.put(None)
                return
            buffered += chunk
            while b"\n" in buffered:
                line, buffered = buffered.split(b"\n", 1)
                self.lines.put(line.rstrip(b"\r").decode("utf-8", "replace"))

    def send(self, line):
        self.sock.sendall((line + "\r\n").encode())

    def say(self, text):
        self.send("PRIVMSG %s :%s" % (CONTROL, text))

    def next_line(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failed("no answer from BitlBee within the deadline")
        try:
            line = self.lines.get(timeout=left)
        except queue.Empty as error:
            raise Failed("no answer from BitlBee within the deadline") from error
        if line is None:
            raise Failed("BitlBee closed the IRC session")
        return line

    def handle(self, line):
        """Journals a message line; returns (sender, target, text) or None."""
        if line.startswith("PING "):
            self.send("PONG " + line[5:])
            return None
        found = PRIVMSG.match(line)
        if found is None:
            return None
        sender, target, text = found.groups()
        if target == CONTROL and sender == "root":
            self.journal.write(event="root", text=text)
        elif target == NICK:
            self.journal.write(event="message", **{"from": sender, "text": text})
        return sender, target, text

    def until(self, test, what):
        """Reads lines until `test(line, message)` is true; returns that line."""
        deadline = time.monotonic() + self.options.timeout
        while True:
            line = self.next_line(deadline)
            if test(line, self.handle(line)):
                return line
            if deadline <= time.monotonic():
                raise Failed("BitlBee did not say %s" % what)

    def root_says(self, pattern, what):
        expression = re.compile(pattern)
        line = self.until(lambda line, message: message is not None and message[0] == "root"
                          and expression.search(message[2]) is not None, what)
        return PRIVMSG.match(line).group(3)

    def register(self):
        self.send("NICK " + NICK)
        self.send("USER %s 0 * :test" % NICK)
        self.until(lambda line, message: (" JOIN " in line or " JOIN :" in line)
                   and CONTROL in line, "it joined the control channel")

    def protocols(self):
        self.say("plugins")
        text = self.root_says(r"^Enabled Protocols:", "which protocols it offers")
        return [name.strip() for name in text.split(":", 1)[1].split(",")]

    def log_in(self):
        options = self.options
        self.say("account add oscar %s %s" % (options.screen_name, options.password))
        self.root_says(r"^Account successfully added", "the account was added")
        self.say("account oscar set server %s" % options.server)
        self.root_says(r"^server = ", "the server was set")
        self.say("account oscar on")
        said = self.root_says(r"Logged in|Login error|Signing off", "it is logged in")
        if "Logged in" not in said:
            raise Failed("BitlBee did not log in: %s" % said)
        self.journal.write(event="online")

    def order(self, order):
        what = order["do"]
        if what == "add":
            self.say("add oscar %s %s" % (order["name"], order["name"].lower()))
        elif what == "send":
            self.send("PRIVMSG %s :%s" % (order["to"], order["text"]))
        elif what == "status":
            self.say("account list")
            text = self.root_says(r"\boscar\b", "its account list")
            self.journal.write(event="status", text=text)
        else:
            raise Failed("unknown order %r" % what)
        self.journal.write(event="order-done", order=order)

    def follow(self):
        orders = queue.Queue()

        def reading_orders():
            for line in sys.stdin:
                if line.strip():
                    orders.put(json.loads(line))
            orders.put({"do": "quit"})

        threading.Thread(target=reading_orders, daemon=True).start()
        while True:
            try:
                order = orders.get(timeout=0.05)
            except queue.Empty:
                order = None
            if order is not None and order["do"] == "quit":
                return
            if order is not None:
                self.order(order)
            while True:
                try:
                    line = self.lines.get_nowait()
                except queue.Empty:
                    break
                if line is None:
                    raise Failed("BitlBee closed the IRC session")
                self.handle(line)

    def stop(self):
        if self.sock is not None:
            try:
                self.send("QUIT :done")
            except OSError:
                pass
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.sock is not None:
            self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--socks-port", type=int)
    parser.add_argument("--server")
    parser.add_argument("--screen-name")
    parser.add_argument("--password")
    parser.add_argument("--journal", required=True)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--check", action="store_true")
    options = parser.parse_args()
    if not options.check and None in (options.socks_port, options.server, options.screen_name,
                                      options.password):
        parser.error("--socks-port, --server, --screen-name and --password log in")
    session = Session(options)
    status = 0
    try:
        session.start()
        session.register()
        offered = session.protocols()
        if "oscar" not in offered:
            session.journal.write(event="no-oscar", protocols=offered)
            print("BitlBee lacks the oscar protocol (it offers: %s)" % ", ".join(offered),
                  flush=True)
            status = 3
        elif options.check:
            print("BitlBee offers the oscar protocol", flush=True)
        else:
            session.log_in()
            print("ONLINE", flush=True)
            session.follow()
    except (Failed, OSError, ValueError, KeyError) as error:
        session.journal.write(event="failed", text=str(error))
        print("failed: %s" % error, flush=True)
        status = 1
    finally:
        session.stop()
    session.journal.write(event="done", status=status)
    return status


if __name__ == "__main__":
    sys.exit(main())
