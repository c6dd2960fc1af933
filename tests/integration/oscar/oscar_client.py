"""A scripted OSCAR client for the tests: every connection goes through a
SOCKS5 proxy (no authentication, CONNECT by IPv4 address).

    oscar_client.py --socks-port P --server A --screen-name NAME
                    --password PW --journal FILE [--old-login]
                    [--await-messages N] [--send HEX]... [--timeout 10]
                    [--orders]

It logs in at A:5190, signs on at the BOS address the login reply names,
opens the icon service the BOS server redirects it to, follows a migration
and signs on again. There it waits for N messages (0x0004/0x0007), then sends
each --send SNAC and waits for one acknowledgement (0x0004/0x000C) per
SNAC. Every FLAP received is a JSON line of the journal with
its connection and sequence number; the last line says "done" or why not.

With --orders it logs in, signs on at the BOS address and then follows the
orders on its standard input, one JSON object a line, each journaled as
"order-done" when it was sent; it ends at "quit" or the end of the input:
    {"do": "user-info", "type": T, "profile": P, "caps": [HEX16, ...]}
        (each key optional: TLVs 1, 2 and 5 as given)
    {"do": "status", "text": T, "word": N}   (TLV 0x1D item 2, TLV 6)
    {"do": "self-info"}   {"do": "keepalive"}
    {"do": "icon-service"}   (redirect, then sign-on at the icon service)
    {"do": "upload-icon", "hex": ICON}
    {"do": "request-icon", "name": NAME, "hash": HEX}
    {"do": "send", "to": NAME, "text": T, ...}   (oscar_chat.py)
    {"do": "rendezvous", "to": NAME, ...}   (oscar_direct.py)
Every presence notice, message and reply received is journaled in a
readable form besides its FLAP: "arrived" (name, caps, icon-hash),
"departed", "message" (from, text, ...), "ack", "self-info", "icon-uploaded",
"icon-reply" (name, hash, icon), "rendezvous" (oscar_direct.py).
"""
import argparse
import hashlib
import json
import queue
import random
import socket
import struct
import sys
import threading

import oscar_chat
import oscar_direct
from oscar_wire import Deadline, FlapSocket, Journal, flap_entry, parse_snac, parse_tlvs
from oscar_wire import counted, identifiers, status_items, tlv, tlv_u16
from oscar_wire import user_info_block

HELLO = struct.pack(">I", 1)
BRAND = b"AOL Instant Messenger (SM)"


class Failed(Exception):
    pass


class Client:
    def __init__(self, options):
        self.options = options
        self.journal = Journal(options.journal)

    def socks_connect(self, host, port):
        return oscar_direct.socks_connect(self.options.socks_port, host, port,
                                          self.options.timeout)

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

    # ---- following orders ---------------------------------------------------

    def describe(self, label, header):
        """A readable journal line for what a client is shown."""
        kind, data = (header["family"], header["subtype"]), header["data"]
        if kind in ((3, 0x0B), (3, 0x0C), (1, 0x0F)):
            name, tlvs, _ = user_info_block(data)
            if kind == (3, 0x0C):
                self.journal.write(connection=label, event="departed", name=name)
                return
            icon = [value.hex() for kind_, flags, value in status_items(tlvs.get(0x1D, b""))
                    if kind_ == 1]
            self.journal.write(connection=label,
                               event="arrived" if kind == (3, 0x0B) else "self-info", name=name,
                               caps=identifiers(tlvs.get(0x0D, b"")),
                               **{"icon-hash": icon[0] if icon else None})
        elif kind == (4, 0x07):
            oscar_direct.journal_rendezvous(self.journal, label, data)
            self.journal.write(connection=label, event="message", **oscar_chat.message_entry(data))
        elif kind == (4, 0x0C):
            self.journal.write(connection=label, event="ack", **oscar_chat.ack_entry(data))
        elif kind == (0x10, 0x03):
            self.journal.write(connection=label, event="icon-uploaded", hash=data[4:20].hex())
        elif kind == (0x10, 0x05):
            size = data[0]
            at = 1 + size + 3
            hash_length = data[at]
            digest = data[at + 1:at + 1 + hash_length]
            at += 1 + hash_length
            icon_length = struct.unpack_from(">H", data, at)[0]
            self.journal.write(connection=label, event="icon-reply",
                               name=data[1:1 + size].decode(errors="replace"), hash=digest.hex(),
                               icon=data[at + 2:at + 2 + icon_length].hex())

    def listen(self, label, flaps):
        """Reads the connection until it ends, on a thread of its own; the
        BOS redirect replies go to the order that waits for them."""
        flaps.sock.settimeout(None)

        def reading():
            try:
                while True:
                    flap = flaps.read_flap()
                    if flap is None:
                        break
                    self.journal.write(connection=label, event="received", **flap_entry(*flap))
                    header = parse_snac(flap[2]) if flap[0] == 2 else None
                    if header is None:
                        continue
                    if (header["family"], header["subtype"]) == (1, 5):
                        self.redirects.put(header)
                    self.describe(label, header)
            except (OSError, ValueError, struct.error, IndexError) as error:
                self.journal.write(connection=label, event="error", text=str(error))
            self.journal.write(connection=label, event="closed")

        threading.Thread(target=reading, daemon=True).start()

    def next_request(self):
        self.request += 1
        return self.request

    def order(self, order):
        what = order["do"]
        if what == "user-info":
            data = b""
            if "type" in order:
                data += tlv(1, order["type"])
            if "profile" in order:
                data += tlv(2, order["profile"].encode("latin-1"))
            if "caps" in order:
                data += tlv(5, b"".join(bytes.fromhex(cap) for cap in order["caps"]))
            self.bos.send_snac(2, 4, data, self.next_request())
        elif what == "status":
            data = b""
            if "word" in order:
                data += tlv(6, struct.pack(">HH", 0, order["word"]))
            if "text" in order:
                text = counted(order["text"]) + b"\x00\x00"
                data += tlv(0x1D, struct.pack(">HBB", 2, 4, len(text)) + text)
            self.bos.send_snac(1, 0x1E, data, self.next_request())
        elif what == "self-info":
            self.bos.send_snac(1, 0x0E, b"", self.next_request())
        elif what == "keepalive":
            self.bos.send_flap(5, b"")
        elif what == "icon-service":
            self.bos.send_snac(1, 4, struct.pack(">H", 0x10), self.next_request())
            try:
                header = self.redirects.get(timeout=self.options.timeout)
            except queue.Empty as error:
                raise Deadline("no icon-service redirect") from error
            tlvs, _ = parse_tlvs(header["data"])
            self.icon = self.sign_on("icon", tlvs[5].decode(), tlvs[6])
            self.listen("icon", self.icon)
        elif what == "upload-icon":
            icon = bytes.fromhex(order["hex"])
            self.icon.send_snac(0x10, 2, struct.pack(">HH", 1, len(icon)) + icon,
                                self.next_request())
        elif what == "request-icon":
            name, digest = order["name"].encode(), bytes.fromhex(order["hash"])
            self.icon.send_snac(0x10, 4, bytes([len(name)]) + name + struct.pack(
                ">BHBB", 1, 1, 1, len(digest)) + digest, self.next_request())
        elif what == "send":
            oscar_chat.send(self, order)
        elif what == "rendezvous":
            oscar_direct.send_rendezvous(self, order)
        else:
            raise ValueError("unknown order %r" % what)

    def run_orders(self):
        found = self.login()
        if found is None:
            return
        self.redirects = queue.Queue()
        self.request = 100
        self.icon = None
        self.bos = self.sign_on("bos", *found)
        self.journal.write(connection="bos", event="signed-on")
        self.listen("bos", self.bos)
        for line in sys.stdin:
            if not line.strip():
                continue
            order = json.loads(line)
            if order.get("do") == "quit":
                break
            self.order(order)
            self.journal.write(event="order-done", do=order["do"])
        for flaps in (self.icon, self.bos):
            if flaps is not None:
                flaps.send_flap(4, b"")
                flaps.sock.shutdown(socket.SHUT_RDWR)
                flaps.close()

    def run(self):
        if self.options.orders:
            self.run_orders()
            return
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
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--socks-port", type=int, required=True, metavar="P",
                        help="every connection goes through the SOCKS5 proxy on 127.0.0.1 "
                             "port P (a qelhost's chat door)")
    parser.add_argument("--server", required=True, metavar="A",
                        help="the IPv4 address of the OSCAR server; the login goes to A port "
                             "5190")
    parser.add_argument("--screen-name", required=True, metavar="NAME",
                        help="the screen name to sign on with")
    parser.add_argument("--password", required=True, metavar="PW",
                        help="its password (the scripted server takes any)")
    parser.add_argument("--journal", required=True, metavar="FILE",
                        help="JSON lines: every FLAP received, and readable lines for "
                             "messages, acknowledgements, presence and each order done; the "
                             "last says \"done\" or why not")
    parser.add_argument("--old-login", action="store_true",
                        help="log in the older way (roasted password on channel 1) instead "
                             "of the MD5 login")
    parser.add_argument("--await-messages", type=int, default=0, metavar="N",
                        help="without --orders: after the migration, wait for N instant "
                             "messages")
    parser.add_argument("--send", action="append", default=[], metavar="HEX",
                        help="without --orders: then send this SNAC (hex) and wait for its "
                             "acknowledgement; may be given again")
    parser.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long a read or a connect waits (default 10)")
    parser.add_argument("--orders", action="store_true",
                        help="sign on, then follow the JSON orders on standard input (above). "
                             "The client announces nothing by itself: until it is told "
                             "{\"do\": \"user-info\", \"caps\": []}, its proxy announces no "
                             "protection and its messages leave in clear")
    options = parser.parse_args()
    client = Client(options)
    try:
        client.run()
    except (Failed, oscar_direct.Failed, Deadline, OSError, ValueError, KeyError) as error:
        client.journal.write(event="failed", text=str(error))
        sys.exit(1)
    client.journal.write(event="done")


if __name__ == "__main__":
    main()
