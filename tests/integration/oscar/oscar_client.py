"""A scripted OSCAR client for the tests: every connection goes through a
SOCKS5 proxy (no authentication, CONNECT by IPv4 address).

    oscar_client.py --socks-port P --server A --screen-name NAME
                    --password PW --journal FILE [--old-login]
                    [--await-messages N] [--send HEX]... [--timeout 10]

It logs in at A:5190, signs on at the BOS address the login reply names,
opens the icon service the BOS server redirects it to, follows a migration
and signs on again. There it waits for N messages (0x0004/0x0007), then sends
each --send SNAC and waits for one acknowledgement (0x0004/0x000C) per
SNAC. Every FLAP received is a JSON line of the journal with
its connection and sequence number; the last line says "done" or why not.
"""
import argparse
import hashlib
import random
import socket
import struct
import sys

from oscar_wire import Deadline, FlapSocket, Journal, flap_entry, parse_snac, parse_tlvs
from oscar_wire import tlv, tlv_u16

HELLO = struct.pack(">I", 1)
BRAND = b"AOL Instant Messenger (SM)"


class Failed(Exception):
    pass


class Client:
    def __init__(self, options):
        self.options = options
        self.journal = Journal(options.journal)

    def socks_connect(self, host, port):
        sock = socket.create_connection(("127.0.0.1", self.options.socks_port),
                                        timeout=self.options.timeout)
        sock.settimeout(self.options.timeout)
        sock.sendall(b"\x05\x01\x00")
        if sock.recv(2) != b"\x05\x00":
            raise Failed("SOCKS5 method refused")
        sock.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(host) + struct.pack(">H", port))
        reply = b""
        while len(reply) < 10:
            chunk = sock.recv(10 - len(reply))
            if not chunk:
                raise Failed("SOCKS5 closed during the reply")
            reply += chunk
        if reply[1] != 0:
            raise Failed("SOCKS5 reply %d" % reply[1])
        return sock

    def open(self, label, address):
        host, _, port = address.rpartition(":")
        self.journal.write(connection=label, event="connect", address=address)
        sock = self.socks_connect(host, int(port))
        return FlapSocket(sock, random.randrange(1, 0x7FFF), self.options.timeout)

    def receive(self, flaps, label):
        flap = flaps.read_flap()
        if flap is None:
            raise Failed("%s: closed by the other side" % label)
        self.journal.write(connection=label, event="received", **flap_entry(*flap))
        return flap

    def until_snac(self, flaps, label, family, subtype):
        while True:
            channel, _, payload = self.receive(flaps, label)
            header = parse_snac(payload) if channel == 2 else None
            if header and header["family"] == family and header["subtype"] == subtype:
                return header

    def sign_on(self, label, address, cookie):
        flaps = self.open(label, address)
        self.receive(flaps, label)  # hello
        flaps.send_flap(1, HELLO + tlv(6, cookie))
        self.until_snac(flaps, label, 1, 3)
        return flaps

    def login(self):
        name, label = self.options.screen_name, "login"
        flaps = self.open(label, "%s:5190" % self.options.server)
        self.receive(flaps, label)
        if self.options.old_login:
            roasted = bytes(b ^ 0x55 for b in self.options.password.encode())
            flaps.send_flap(1, HELLO + tlv(1, name) + tlv(2, roasted))
            channel, _, payload = self.receive(flaps, label)
            tlvs, _ = parse_tlvs(payload)
        else:
            flaps.send_flap(1, HELLO)
            flaps.send_flap(2, struct.pack(">HHHI", 0x17, 0x06, 0, 1) + tlv(1, name))
            key = self.until_snac(flaps, label, 0x17, 0x07)["data"]
            key = key[2:2 + struct.unpack(">H", key[:2])[0]]
            inner = hashlib.md5(self.options.password.encode()).digest()
            digest = hashlib.md5(key + inner + BRAND).digest()
            self.journal.write(connection=label, event="password-hash", hex=digest.hex())
            request = (tlv(1, name) + tlv(0x25, digest) + tlv(3, "scripted client 1.0") +
                       tlv_u16(0x16, 0x0109) + tlv_u16(0x17, 5) + tlv_u16(0x18, 9) +
                       tlv_u16(0x19, 0) + tlv_u16(0x1A, 3702) +
                       tlv(0x14, struct.pack(">I", 0x10F)) + tlv(0x0E, "us") + tlv(0x0F, "en"))
            flaps.send_flap(2, struct.pack(">HHHI", 0x17, 0x02, 0, 2) + request)
            tlvs, _ = parse_tlvs(self.until_snac(flaps, label, 0x17, 0x03)["data"])
        flaps.send_flap(4, b"")
        flaps.close()
        if 8 in tlvs:
            self.journal.write(connection=label, event="login-refused",
                               code=struct.unpack(">H", tlvs[8])[0])
            return None
        self.journal.write(connection=label, event="login-reply",
                           bos=tlvs[5].decode(), cookie=tlvs[6].hex())
        return tlvs[5].decode(), tlvs[6]

    def run(self):
        found = self.login()
        if found is None:
            return
        bos_address, cookie = found
        bos = self.sign_on("bos", bos_address, cookie)
        bos.send_flap(2, struct.pack(">HHHI", 1, 4, 0, 3) + struct.pack(">H", 0x0010))
        header = self.until_snac(bos, "bos", 1, 5)
        tlvs, _ = parse_tlvs(header["data"])
        self.journal.write(connection="bos", event="icon-redirect", address=tlvs[5].decode(),
                           cookie=tlvs[6].hex())
        icon = self.sign_on("icon", tlvs[5].decode(), tlvs[6])
        icon.send_flap(2, struct.pack(">HHHI", 1, 2, 0, 4))
        icon.send_flap(5, b"")
        icon.send_flap(4, b"")
        icon.close()
        bos.send_flap(5, b"")
        bos.send_flap(2, struct.pack(">HHHI", 1, 2, 0, 5))
        data = self.until_snac(bos, "bos", 1, 0x12)["data"]
        count = struct.unpack(">H", data[:2])[0]
        tlvs, _ = parse_tlvs(data[2 + 2 * count:])
        self.journal.write(connection="bos", event="migration", address=tlvs[5].decode(),
                           cookie=tlvs[6].hex())
        bos.send_flap(4, b"")
        bos.close()
        moved = self.sign_on("migrated", tlvs[5].decode(), tlvs[6])
        for _ in range(self.options.await_messages):
            self.until_snac(moved, "migrated", 4, 7)
        for payload in self.options.send:
            moved.send_flap(2, bytes.fromhex(payload))
            self.until_snac(moved, "migrated", 4, 0x0C)
        moved.send_flap(5, b"")
        moved.send_flap(2, struct.pack(">HHHI", 1, 2, 0, 6))
        moved.send_flap(4, b"")
        moved.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socks-port", type=int, required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--screen-name", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--old-login", action="store_true")
    parser.add_argument("--await-messages", type=int, default=0)
    parser.add_argument("--send", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=10.0)
    options = parser.parse_args()
    client = Client(options)
    try:
        client.run()
    except (Failed, Deadline, OSError, ValueError, KeyError) as error:
        client.journal.write(event="failed", text=str(error))
        sys.exit(1)
    client.journal.write(event="done")


if __name__ == "__main__":
    main()
