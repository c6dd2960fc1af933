# An SMTP server for the SMTP proxy's integration tests, on aiosmtpd (run it
# with Debian's /usr/bin/python3, which sees the packaged module):
#   smtp_server.py --port P --record FILE [--cert PEM --key PEM] [--messages DIR]
#                  [--refuse-rcpt N] [--refuse-data ADDRESS]
# With a certificate it offers STARTTLS. With a folder, each accepted message
# is written there byte for byte as N.eml (N counting from 1). It refuses
# every RCPT of a session's Nth MAIL, and the DATA of a transaction to
# ADDRESS. It accepts every login: PLAIN and
# LOGIN as aiosmtpd has them, CRAM-MD5, NTLM and MSN as methods of its
# handler. Every command it handles is appended to FILE as one line,
# "<client port> <COMMAND> <argument>", and each login as
# "<client port> LOGIN <mechanism> <user>".
import argparse
import base64
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, auth_mechanism

# A type 2 message: signature, type, empty target name, flags, challenge.
NTLM_CHALLENGE = (b"NTLMSSP\x00\x02\x00\x00\x00" + b"\x00" * 8 +
                  b"\x05\x02\x88\xa2" + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + b"\x00" * 16)


class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def __call__(self, session, *words):
        with self.lock, open(self.path, "a") as out:
            port = session.peer[1] if session.peer else 0
            out.write(" ".join([str(port)] + [str(w) for w in words]) + "\n")


def ntlm_user(message):
    if len(message) < 52:
        return ""
    length = int.from_bytes(message[36:38], "little")
    offset = int.from_bytes(message[40:42], "little")
    return message[offset:offset + length].decode("utf-16-le", "replace")


class Handler:
    def __init__(self, record, options):
        self.record = record
        self.messages = options.messages
        self.refuse_rcpt = options.refuse_rcpt
        self.refuse_data = options.refuse_data
        self.count = 0
        self.mails = {}

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.record(session, "EHLO", hostname)
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.record(session, "MAIL", address)
        self.mails[session.peer] = self.mails.get(session.peer, 0) + 1
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.record(session, "RCPT", address)
        if self.mails.get(session.peer) == self.refuse_rcpt:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_NOOP(self, server, session, envelope, arg):
        self.record(session, "NOOP", arg)
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        self.record(session, "RSET")
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        self.record(session, "QUIT")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data in envelope.rcpt_tos:
            self.record(session, "DATA refused")
            return "554 5.6.0 Content refused"
        self.record(session, "DATA")
        if self.messages:
            self.count += 1
            with open("%s/%d.eml" % (self.messages, self.count), "wb") as out:
                out.write(envelope.original_content)
        return "250 OK"

    def accepted(self, server, mechanism, user):
        self.record(server.session, "LOGIN", mechanism, user)
        return AuthResult(success=True, handled=False)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        response = await server.challenge_auth("<1896.697170952@server.test>")
        if response is None or not isinstance(response, bytes):
            return AuthResult(success=False)
        return self.accepted(server, "CRAM-MD5", response.split(b" ")[0].decode())

    async def ntlm(self, server, args, mechanism):
        if len(args) < 2:
            negotiate = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(negotiate, bytes):
                return AuthResult(success=False)
        authenticate = await server.challenge_auth(NTLM_CHALLENGE)
        if not isinstance(authenticate, bytes):
            return AuthResult(success=False)
        return self.accepted(server, mechanism, ntlm_user(authenticate))

    @auth_mechanism("NTLM")
    async def auth_NTLM(self, server, args):
        return await self.ntlm(server, args, "NTLM")

    @auth_mechanism("MSN")
    async def auth_MSN(self, server, args):
        return await self.ntlm(server, args, "MSN")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--messages")
    parser.add_argument("--refuse-rcpt", type=int)
    parser.add_argument("--refuse-data")
    options = parser.parse_args()
    record = Recorder(options.record)
    handler = Handler(record, options)
    tls = None
    if options.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(options.cert, options.key)

    def authenticator(server, session, envelope, mechanism, data):
        record(session, "LOGIN", mechanism, data.login.decode())
        return AuthResult(success=True)

    controller = Controller(handler, hostname="127.0.0.1", port=options.port,
                            server_hostname="server.test", tls_context=tls,
                            require_starttls=False, auth_require_tls=False,
                            authenticator=authenticator)
    controller.start()
    print("serving", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
