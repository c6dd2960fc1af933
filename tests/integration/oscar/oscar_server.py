"""A scripted OSCAR server for the tests: login, BOS sign-on, the icon
service redirect, migration to a second address and keep-alives; presence
and the icon service (oscar_presence.py).

    oscar_server.py --address A --migrate-address B --journal FILE
                    [--port 5190] [--advertise-port 443] [--fail-login]
                    [--old-login] [--deliver HEX]... [--timeout 10]
                    [--control-address C [--control-port 5190]]
                    [--record FILE]

It listens on A and B (port 5190), names A with --advertise-port in its login
reply and icon redirect (the proxy's rewrite to 5190 brings the client back)
and B with port 5190 in its migration. Every FLAP received and sent is a
JSON line of the journal; every read has a deadline.

Instant messages between online users are relayed and recorded in FILE,
and the control port takes orders to misbehave (oscar_relay.py).

On the migrated BOS connection it sends each --deliver SNAC after the
sign-on. A channel-1 message asking for an acknowledgement (TLV 3) is
acknowledged; a protected-session message other than a Reset is answered
with a one-byte Reset from its recipient, as the proxy of a peer that
cannot protect declines.

The control port (on C, its own loopback address) takes one JSON object a
line and answers each with one line, {"ok": true} or {"ok": false,
"error": TEXT}. Orders:
    {"order": "system-message", "to": NAME, "text": TEXT, "counts": [S, ...]}
        an instant message from "aolsystemmsg" to NAME's BOS connection,
        its TLV 0x11 the counted strings S.
"""
import json
import argparse
import os
import socket
import struct
import threading

from oscar_wire import Deadline, FlapSocket, Journal, flap_entry, parse_snac, parse_tlvs
from oscar_wire import snac, tlv, tlv_u16
from oscar_presence import Presence
from oscar_relay import Relay

AUTH_KEY = b"3141592653"
OWN_PREFIX = b"QEL IMSP"
HELLO = struct.pack(">I", 1)


class Server:
    def __init__(self, options):
        self.options = options
        self.journal = Journal(options.journal)
        self.presence = Presence(self.journal)
        self.relay = Relay(self.presence, options.record)
        self.lock = threading.Lock()
        self.cookies = {}  # cookie bytes -> (kind, screen name, migrated)
        self.next_connection = 1

    def remember(self, cookie, kind, name, migrated=False):
        with self.lock:
            self.cookies[cookie] = (kind, name, migrated)

    def lookup(self, cookie):
        with self.lock:
            return self.cookies.get(cookie)

    def number(self):
        with self.lock:
            number = self.next_connection
            self.next_connection += 1
            return number

    def serve(self, listener, address):
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=self.connection, args=(sock, address), daemon=True).start()

    # One connection: hello, then the client's first FLAP says what it is.
    def connection(self, sock, address):
        number = self.number()
        flaps = FlapSocket(sock, 5000 + 100 * number, self.options.timeout)
        label = "%s#%d" % (address, number)
        try:
            self.send(flaps, label, 1, HELLO)
            first = self.receive(flaps, label)
            if first is None:
                return
            channel, _, payload = first
            if channel == 1 and len(payload) == 4:
                self.login(flaps, label)
            elif channel == 1:
                self.sign_on(flaps, label, payload)
        except (Deadline, OSError, ValueError) as error:
            self.journal.write(connection=label, event="error", text=str(error))
        finally:
            flaps.close()
            self.journal.write(connection=label, event="closed")

    def receive(self, flaps, label):
        flap = flaps.read_flap()
        if flap is None:
            self.journal.write(connection=label, event="end")
            return None
        self.journal.write(connection=label, event="received", **flap_entry(*flap))
        return flap

    def send(self, flaps, label, channel, payload):
        sequence = flaps.sequence
        flaps.send_flap(channel, payload)
        self.journal.write(connection=label, event="sent",
                           **flap_entry(channel, sequence, payload))

    def advertised(self, address):
        return "%s:%d" % (address, self.options.advertise_port)

    def login(self, flaps, label):
        while True:
            flap = self.receive(flaps, label)
            if flap is None or flap[0] == 4:
                return
            header = parse_snac(flap[2]) if flap[0] == 2 else None
            if header is None or header["family"] != 0x17:
                continue
            tlvs, _ = parse_tlvs(header["data"])
            name = tlvs.get(1, b"").decode(errors="replace")
            if header["subtype"] == 0x06:
                self.send(flaps, label, 2, snac(0x17, 0x07, struct.pack(">H", len(AUTH_KEY)) +
                                                AUTH_KEY, header["request"]))
            elif header["subtype"] == 0x02:
                self.send(flaps, label, 2, snac(0x17, 0x03, self.login_reply(name),
                                                header["request"]))

    def login_reply(self, name):
        if self.options.fail_login:
            return (tlv(1, name) + tlv(4, "https://login.example.org/failed") +
                    tlv_u16(8, 0x0005))
        cookie = os.urandom(256)
        self.remember(cookie, "bos", name)
        return (tlv(1, name) + tlv(5, self.advertised(self.options.address)) +
                tlv(6, cookie) + tlv(0x11, name.replace(" ", "").lower() + "@example.org"))

    def old_login(self, flaps, label, payload):
        tlvs, _ = parse_tlvs(payload[4:])
        name = tlvs.get(1, b"").decode(errors="replace")
        self.send(flaps, label, 4, self.login_reply(name))

    def sign_on(self, flaps, label, payload):
        tlvs, _ = parse_tlvs(payload[4:])
        if 6 not in tlvs:
            if self.options.old_login and 1 in tlvs:
                self.old_login(flaps, label, payload)
            return
        known = self.lookup(tlvs[6])
        if known is None:
            self.journal.write(connection=label, event="unknown-cookie")
            return
        kind, name, migrated = known
        self.journal.write(connection=label, event="signed-on", kind=kind, name=name,
                           migrated=migrated)
        families = [1, 0x10] if kind == "icon" else [1, 2, 3, 4, 0x10]
        self.send(flaps, label, 2, snac(1, 3, b"".join(struct.pack(">H", f) for f in families)))
        if kind == "bos" and migrated:
            for payload in self.options.deliver:
                self.send(flaps, label, 2, bytes.fromhex(payload))
        self.session(flaps, label, kind, name, migrated)

    def session(self, flaps, label, kind, name, migrated):
        user = None
        if kind == "bos":
            user = self.presence.signed_on(name, flaps, label, self.send)
        try:
            self.commands(flaps, label, kind, name, migrated, user)
        finally:
            if user is not None:
                self.presence.signed_off(user)

    def commands(self, flaps, label, kind, name, migrated, user):
        while True:
            flap = self.receive(flaps, label)
            if flap is None or flap[0] == 4:
                return
            header = parse_snac(flap[2]) if flap[0] == 2 else None
            if header is not None and header["family"] == 4 and header["subtype"] == 6:
                if not self.relay.message(name, flaps, label, self.send, header):
                    self.message(flaps, label, header)
                continue
            if header is not None and kind == "icon" and header["family"] == 0x10:
                self.presence.icon_command(name, flaps, label, self.send, header)
            elif header is not None and user is not None:
                self.presence.bos_command(user, header)
            if header is None or header["family"] != 1 or kind != "bos":
                continue
            if header["subtype"] == 0x04 and header["data"][:2] == b"\x00\x10":
                self.send(flaps, label, 2, snac(1, 5, self.icon_redirect(name),
                                                header["request"]))
            elif header["subtype"] == 0x02 and not migrated:
                self.send(flaps, label, 2, snac(1, 0x12, self.migration(name)))

    # A client's message: cookie, channel, recipient, TLVs.
    def message(self, flaps, label, header):
        data = header["data"]
        cookie, channel, length = data[:8], struct.unpack(">H", data[8:10])[0], data[10]
        recipient = data[11:11 + length]
        tlvs, _ = parse_tlvs(data[11 + length:])
        if channel == 1 and 3 in tlvs:
            self.send(flaps, label, 2, snac(4, 0x0C, data[:11 + length], header["request"]))
        rendezvous = tlvs.get(5, b"")
        if channel != 2 or rendezvous[10:18] != OWN_PREFIX:
            return
        inner, _ = parse_tlvs(rendezvous[26:])
        if inner.get(0x2711, b"\x05")[:1] == b"\x05":
            return
        reset = rendezvous[:26] + tlv(0x2711, b"\x05")
        self.send(flaps, label, 2, snac(4, 7, cookie + struct.pack(">H", 2) + bytes([length]) +
                                        recipient + struct.pack(">HH", 0, 0) + tlv(5, reset)))

    def icon_redirect(self, name):
        cookie = os.urandom(256)
        self.remember(cookie, "icon", name)
        # A real server adds TLVs after the cookie; so does this one.
        return (tlv_u16(0x0D, 0x0010) + tlv(5, self.advertised(self.options.address)) +
                tlv(6, cookie) + tlv(0x8E, b"\x00" * 12))

    def migration(self, name):
        cookie = os.urandom(256)
        self.remember(cookie, "bos", name, migrated=True)
        families = struct.pack(">HHH", 2, 0x0001, 0x0004)
        return families + tlv(5, "%s:5190" % self.options.migrate_address) + tlv(6, cookie)


    # ---- the control port ------------------------------------------------

    def control(self, listener):
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=self.orders, args=(sock,), daemon=True).start()

    def orders(self, sock):
        with sock, sock.makefile("rwb") as lines:
            for line in lines:
                try:
                    order = json.loads(line)
                    self.journal.write(event="order", order=order)
                    if order.get("order") == "system-message":
                        self.presence.system_message(order["to"], order["text"],
                                                     order.get("counts", []))
                    elif not self.relay.order(order):
                        raise ValueError("unknown order %r" % order.get("order"))
                    answer = {"ok": True}
                except (ValueError, KeyError, TypeError, OSError) as error:
                    answer = {"ok": False, "error": str(error)}
                lines.write((json.dumps(answer) + "\n").encode())
                lines.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True, metavar="A",
                        help="the IPv4 address of the login and BOS service (port --port); "
                             "clients sign on here")
    parser.add_argument("--migrate-address", required=True, metavar="B",
                        help="the IPv4 address the BOS connection migrates to (port --port); "
                             "another one than A")
    parser.add_argument("--journal", required=True, metavar="FILE",
                        help="JSON lines: every FLAP received and sent, sign-ons, orders")
    parser.add_argument("--port", type=int, default=5190,
                        help="the port on A and B (default 5190, the port a qelhost door "
                             "treats as a chat server)")
    parser.add_argument("--advertise-port", type=int, default=443, metavar="PORT",
                        help="the port named with A in the login reply and icon redirect "
                             "(default 443; the proxy rewrites it to 5190)")
    parser.add_argument("--fail-login", action="store_true",
                        help="refuse every login (error 5 and a URL in the reply)")
    parser.add_argument("--old-login", action="store_true",
                        help="also answer the older login (screen name and roasted password "
                             "on channel 1)")
    parser.add_argument("--deliver", action="append", default=[], metavar="HEX",
                        help="a SNAC (hex) sent on the migrated BOS connection after the "
                             "sign-on; may be given again")
    parser.add_argument("--timeout", type=float, default=10.0, metavar="SECONDS",
                        help="how long a read waits (default 10); a connection silent for "
                             "longer ends, so give a chat that waits for people an hour")
    parser.add_argument("--control-address", metavar="C",
                        help="take orders to misbehave on C port --control-port, one JSON "
                             "object a line (drop, delay, hold, replay, alter, inject, forge a "
                             "plain message, ...: oscar_relay.py); without it there is no "
                             "control port")
    parser.add_argument("--control-port", type=int, default=5190,
                        help="the control port on C (default 5190)")
    parser.add_argument("--record", metavar="FILE",
                        help="JSON lines: every instant message the server relays, as the "
                             "sender's client sent it and as delivered (format: oscar_relay.py)")
    options = parser.parse_args()
    server = Server(options)
    listeners = []
    for address in (options.address, options.migrate_address):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, options.port))
        listener.listen(16)
        listeners.append((listener, address))
    for listener, address in listeners[1:]:
        threading.Thread(target=server.serve, args=(listener, address), daemon=True).start()
    if options.control_address:
        control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        control.bind((options.control_address, options.control_port))
        control.listen(4)
        threading.Thread(target=server.control, args=(control,), daemon=True).start()
    print("LISTENING", flush=True)
    server.serve(*listeners[0])


if __name__ == "__main__":
    main()
