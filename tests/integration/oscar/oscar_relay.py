"""Instant messages between the scripted server's online users: the relay,
its record of every relayed command, and the misbehaviour a test orders on
the control port.

A client's 0x0004/0x0006 to an online user becomes a 0x0004/0x0007 to that
user with the sender's name, warning level 0 and two user-information TLVs,
the client's TLVs after them (without TLV 3); a TLV 3 gets the server
acknowledgement 0x0004/0x000C back to the sender. Channels 1 and 2 alike.
A message to a user who is not online is left to the server's own answer.

The record (--record FILE) is one JSON object a line, flushed at once:
    {"time": SECONDS, "direction": "from-client" | "to-client",
     "action": WHAT, "sender": NAME, "receiver": NAME, "channel": 1 | 2,
     "kind": KIND, "snac": HEX, "imsp": HEX}
 - "from-client": the whole SNAC (header included) the sender's client
   sent; its action says what became of it: "relayed", "dropped", "held",
   "delayed", "replayed", "altered", "replaced".
 - "to-client": the whole SNAC sent to a client; action "delivered" (also
   after a delay), "released", "replayed", "injected", "plain", "ack" (the
   acknowledgement, its receiver the one who asked for it), or "lost" (the
   receiver went offline before a delayed or held delivery).
 - "kind": the secure-message kind of a channel-2 rendezvous with the
   "QEL IMSP" identifier ("initiate", "respond", "finish", "data", "close",
   "reset", or the number of another kind byte), else null; "imsp": that
   message (inner TLV 0x2711 of TLV 5) in hex, else absent.

Orders (one JSON object a line on the control port). Each of these applies
to the next command that matches its optional "from", "to", "channel" and
"kind" (names compared normalized), and is used up by it:
    {"order": "drop", ...}
    {"order": "delay", "ms": N, ...}
    {"order": "hold", ...}          kept until a "release" order
    {"order": "replay", "ms": N, ...}   relayed, and once more N ms later
    {"order": "alter", "byte": K, ["xor": X,] ...}
        byte K of the secure message (0 is its kind byte) XOR X (default 1);
        this and "replace-key" wait for a command that carries one
    {"order": "replace-key", "kind": "initiate" | "respond", "block": HEX, ...}
        the key block of that Initiate or Respond replaced by HEX
These act at once:
    {"order": "release"}    every held command, delivered together
    {"order": "inject", "from": A, "to": B, "imsp": HEX}
        a rendezvous with the "QEL IMSP" identifier carrying HEX, as if A sent it
    {"order": "inject", "from": A, "to": B, "channel": N, "tlvs": HEX}
        any message: HEX is its TLV chain
    {"order": "plain", "from": A, "to": B, "text": T, ["charset": 0 | 2]}
        a channel-1 message with text T (Latin-1 or UTF-16BE) in A's name
    {"order": "conceal", "name": A}   {"order": "reveal", "name": A}
        A's sign-offs and sign-ons are not told to the others (from now
        until "reveal"), so they keep A as they knew A
"""
import os
import struct
import threading
import time

from oscar_wire import Journal, parse_tlvs, snac, tlv, tlv_u16

OWN_CAPABILITY = b"QEL IMSP" + bytes(6) + b"\x01\x02"
IMSP_TLV = 0x2711
KINDS = ["initiate", "respond", "finish", "data", "close", "reset"]
ARMED = ("drop", "delay", "hold", "replay", "alter", "replace-key")


def normal(name):
    return name.replace(" ", "").lower() if name else name


def kind_name(body):
    if not body:
        return None
    return KINDS[body[0]] if body[0] < len(KINDS) else body[0]


def chain(order):
    return b"".join(tlv(kind, value) for kind, value in order)


class Message:
    """A client's 0x0004/0x0006 taken apart: cookie, channel, recipient and
    the TLVs in order; the secure message of a rendezvous when it has one."""

    def __init__(self, data):
        self.cookie = data[:8]
        self.channel = struct.unpack_from(">H", data, 8)[0]
        length = data[10]
        self.recipient = data[11:11 + length].decode(errors="replace")
        _, self.tlvs = parse_tlvs(data[11 + length:])
        self.imsp = self.secure_message()

    def rendezvous(self):
        for kind, value in self.tlvs:
            if kind == 5 and len(value) > 25:
                return value
        return None

    def secure_message(self):
        value = self.rendezvous()
        if self.channel != 2 or value is None or value[10:18] != OWN_CAPABILITY[:8]:
            return None
        inner, _ = parse_tlvs(value[26:])
        return inner.get(IMSP_TLV)

    def with_imsp(self, body):
        """The TLVs with the secure message replaced by `body`."""
        rebuilt = []
        for kind, value in self.tlvs:
            if kind == 5 and value is self.rendezvous():
                _, inner = parse_tlvs(value[26:])
                inner = [(k, body if k == IMSP_TLV else v) for k, v in inner]
                value = value[:26] + chain(inner)
            rebuilt.append((kind, value))
        self.tlvs = rebuilt
        self.imsp = body

    def delivery(self, sender, since):
        """The 0x0004/0x0007 for the recipient."""
        name = sender.encode()
        info = [tlv_u16(1, 0x0010), tlv(3, struct.pack(">I", since))]
        return snac(4, 7, self.cookie + struct.pack(">H", self.channel) + bytes([len(name)]) + name +
                    struct.pack(">HH", 0, len(info)) + b"".join(info) +
                    chain([(k, v) for k, v in self.tlvs if k != 3]))


def replace_key_block(body, block):
    if body[:1] == b"\x00" and len(body) >= 3:
        return body[:3] + block
    if body[:1] == b"\x01" and len(body) >= 5:
        encrypted = struct.unpack_from(">I", body, 1)[0]
        if 5 + encrypted <= len(body):
            return body[:5 + encrypted] + block
    raise ValueError("not an Initiate or a Respond")


class Relay:
    def __init__(self, presence, record_path):
        self.presence = presence
        self.record_file = Journal(record_path) if record_path else None
        self.lock = threading.Lock()
        self.armed = []  # orders waiting for their command
        self.held = []  # (sender, receiver, delivery, message)

    def record(self, direction, action, sender, receiver, channel, payload, message=None):
        if self.record_file is None:
            return
        entry = {"direction": direction, "action": action, "sender": sender,
                 "receiver": receiver, "channel": channel, "snac": payload.hex(),
                 "kind": None}
        if message is not None and message.imsp is not None:
            entry["kind"] = kind_name(message.imsp)
            entry["imsp"] = message.imsp.hex()
        self.record_file.write(**entry)

    # ---- the relay ---------------------------------------------------------

    def message(self, sender, flaps, label, send, header):
        """A client's message: True when it went to an online user (or was
        kept by an order), False to leave it to the server."""
        try:
            message = Message(header["data"])
        except (IndexError, struct.error):
            return False
        receiver = self.presence.find(message.recipient)
        if receiver is None:
            return False
        received = snac(4, 6, header["data"], header["request"])
        if any(kind == 3 for kind, _ in message.tlvs):
            ack = snac(4, 0x0C, header["data"][:11 + len(message.recipient.encode())],
                       header["request"])
            send(flaps, label, 2, ack)
            self.record("to-client", "ack", sender, sender, message.channel, ack)
        order = self.take_order(sender, message)
        action = self.act(order, sender, message)
        self.record("from-client", action, sender, receiver.name, message.channel, received,
                    message)
        return True

    def take_order(self, sender, message):
        with self.lock:
            for order in self.armed:
                if self.matches(order, sender, message):
                    self.armed.remove(order)
                    return order
        return None

    @staticmethod
    def matches(order, sender, message):
        if "from" in order and normal(order["from"]) != normal(sender):
            return False
        if "to" in order and normal(order["to"]) != normal(message.recipient):
            return False
        if "channel" in order and order["channel"] != message.channel:
            return False
        if "kind" in order and order["kind"] != kind_name(message.imsp):
            return False
        # These change a secure message: they wait for one.
        return order["order"] not in ("alter", "replace-key") or message.imsp is not None

    def act(self, order, sender, message):
        what = order["order"] if order else None
        if what == "drop":
            return "dropped"
        if what == "alter":
            body = bytearray(message.imsp)
            at = order["byte"]
            if at < len(body):
                body[at] ^= order.get("xor", 1)
                message.with_imsp(bytes(body))
        elif what == "replace-key":
            message.with_imsp(replace_key_block(message.imsp, bytes.fromhex(order["block"])))
        if what == "hold":
            with self.lock:
                self.held.append((sender, message))
            return "held"
        if what == "delay":
            self.later(order["ms"], sender, message, "delivered")
            return "delayed"
        self.deliver(sender, message, "delivered")
        if what == "replay":
            self.later(order["ms"], sender, message, "replayed")
            return "replayed"
        return {"alter": "altered", "replace-key": "replaced"}.get(what, "relayed")

    def later(self, ms, sender, message, action):
        timer = threading.Timer(ms / 1000.0, self.deliver, args=(sender, message, action))
        timer.daemon = True
        timer.start()

    def deliver(self, sender, message, action):
        receiver = self.presence.find(message.recipient)
        online = self.presence.find(sender)
        since = online.since if online is not None else int(time.time())
        payload = message.delivery(sender, since)
        if receiver is None:
            self.record("to-client", "lost", sender, message.recipient, message.channel, payload,
                        message)
            return
        self.presence.deliver(receiver, payload)
        self.record("to-client", action, sender, receiver.name, message.channel, payload, message)

    # ---- orders ------------------------------------------------------------

    def order(self, order):
        """Takes an order of the control port; False when it is not one of the relay's."""
        what = order.get("order")
        if what in ARMED:
            self.check(order)
            with self.lock:
                self.armed.append(order)
        elif what == "release":
            with self.lock:
                held, self.held = self.held, []
            for sender, message in held:
                self.deliver(sender, message, "released")
        elif what == "inject":
            self.inject(order)
        elif what == "plain":
            self.plain(order)
        elif what in ("conceal", "reveal"):
            with self.presence.lock:
                (self.presence.concealed.add if what == "conceal" else
                 self.presence.concealed.discard)(normal(order["name"]))
        else:
            return False
        return True

    @staticmethod
    def check(order):
        if order["order"] in ("delay", "replay") and not isinstance(order.get("ms"), int):
            raise ValueError("%s needs ms" % order["order"])
        if order["order"] == "alter" and not isinstance(order.get("byte"), int):
            raise ValueError("alter needs byte")
        if order["order"] == "replace-key":
            if order.get("kind") not in ("initiate", "respond"):
                raise ValueError("replace-key needs kind initiate or respond")
            bytes.fromhex(order["block"])

    def inject(self, order):
        if "imsp" in order:
            body = bytes.fromhex(order["imsp"])
            cookie = os.urandom(8)
            rendezvous = struct.pack(">H", 0) + cookie + OWN_CAPABILITY + tlv(IMSP_TLV, body)
            self.compose(order, 2, os.urandom(8), tlv(5, rendezvous), "injected")
        else:
            self.compose(order, order["channel"], os.urandom(8), bytes.fromhex(order["tlvs"]),
                         "injected")

    def plain(self, order):
        if order.get("charset", 0) == 2:
            text = struct.pack(">HH", 2, 0) + order["text"].encode("utf-16-be")
        else:
            text = struct.pack(">HH", 0, 0) + order["text"].encode("latin-1")
        fragments = (struct.pack(">HH", 0x0501, 1) + b"\x01" +
                     struct.pack(">HH", 0x0101, len(text)) + text)
        self.compose(order, 1, os.urandom(8), tlv(2, fragments), "plain")

    def compose(self, order, channel, cookie, tlvs, action):
        if self.presence.find(order["to"]) is None:
            raise KeyError("%s is not online" % order["to"])
        name = order["to"].encode()
        data = cookie + struct.pack(">H", channel) + bytes([len(name)]) + name + tlvs
        self.deliver(order["from"], Message(data), action)
