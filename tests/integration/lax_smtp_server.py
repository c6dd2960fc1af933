# An SMTP server that ends a line at a bare LF, as many servers do, so that
# LF "." LF, LF "." CRLF or CRLF "." LF inside the data ends the message:
# what a smuggled command needs. The tests show the proxy never sends such
# a sequence on. Run with Debian's /usr/bin/python3:
#   lax_smtp_server.py --port P --record FILE --messages DIR
# Each command is appended to FILE as "<client port> <COMMAND> <argument>",
# each message written to DIR as N.eml (N counting from 1).
import argparse
import signal
import socketserver
import threading

lock = threading.Lock()
count = 0


class Session(socketserver.StreamRequestHandler):
    def record(self, *words):
        with lock, open(self.server.options.record, "a") as out:
            out.write(" ".join([str(self.client_address[1])] + list(words)) + "\n")

    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def read_data(self):
        lines = []
        while True:
            line = self.rfile.readline()
            if not line:
                return None
            if line.rstrip(b"\r\n") == b".":
                return b"".join(lines)
            lines.append(line[1:] if line.startswith(b".") else line)

    def handle(self):
        global count
        self.reply("220 lax.test ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            words = line.rstrip(b"\r\n").decode("latin-1").split(" ", 1)
            verb = words[0].upper()
            argument = words[1] if len(words) > 1 else ""
            if verb in ("EHLO", "HELO"):
                self.reply("250 lax.test")
            elif verb == "MAIL":
                self.record("MAIL", argument.split(":", 1)[-1].strip("<>"))
                self.reply("250 OK")
            elif verb == "RCPT":
                self.record("RCPT", argument.split(":", 1)[-1].strip("<>"))
                self.reply("250 OK")
            elif verb == "DATA":
                self.reply("354 go ahead")
                message = self.read_data()
                if message is None:
                    return
                with lock:
                    count += 1
                    number = count
                with open("%s/%d.eml" % (self.server.options.messages, number), "wb") as out:
                    out.write(message)
                self.record("DATA")
                self.reply("250 OK")
            elif verb == "RSET":
                self.record("RSET")
                self.reply("250 OK")
            elif verb == "QUIT":
                self.reply("221 Bye")
                return
            else:
                self.reply("250 OK")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--messages", required=True)
    options = parser.parse_args()
    server = Server(("127.0.0.1", options.port), Session)
    server.options = options
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("serving", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
