"""The sign-on exchanges of a full OSCAR client (BitlBee) for the scripted
server: service versions, rate classes and their acknowledgement, the
rights of the location, buddy, messaging, privacy and server-stored list
services, the server-stored list itself (empty at first, items added and
acknowledged), and client-ready. A connection that asked for the rates is
a full client: the server signs it on where it is and never migrates it.
"""
import struct
import time

from oscar_wire import snac, tlv, tlv_u16

# One rate class for every command; generous limits (the values a server
# uses for a fresh connection).
RATE_CLASS = struct.pack(">HIIIIIIII", 1, 80, 2500, 2000, 1500, 800, 6000, 6000, 0) + b"\x00"
RATE_FAMILIES = (1, 2, 3, 4, 9, 0x13)


def rate_info():
    pairs = b"".join(struct.pack(">HH", family, subtype)
                     for family in RATE_FAMILIES for subtype in range(1, 0x20))
    return struct.pack(">H", 1) + RATE_CLASS + struct.pack(">HH", 1, len(pairs) // 4) + pairs


def versions(asked):
    """The client's family/version pairs, each granted as asked."""
    return asked[:len(asked) - len(asked) % 4]


def feedbag_list(items):
    """Version 0, the items, the time of the last change."""
    data = b"".join(items)
    return b"\x00" + struct.pack(">H", len(items)) + data + struct.pack(">I", int(time.time()))


def feedbag_item_count(data):
    """How many items an add, modify or delete carries."""
    count, at = 0, 0
    while at + 10 <= len(data):
        name_length = struct.unpack_from(">H", data, at)[0]
        at += 2 + name_length + 6
        if at + 2 > len(data):
            break
        at += 2 + struct.unpack_from(">H", data, at)[0]
        count += 1
    return count


class FullClient:
    """One BOS connection's sign-on state."""

    def __init__(self, journal, label):
        self.journal = journal
        self.label = label
        self.asked_rates = False
        self.items = []

    def answer(self, flaps, send, header):
        """Answers a sign-on command; False for what it leaves to others."""
        kind = (header["family"], header["subtype"])
        data, request = header["data"], header["request"]
        reply = None
        if kind == (1, 0x17):
            reply = snac(1, 0x18, versions(data), request)
        elif kind == (1, 0x06):
            self.asked_rates = True
            reply = snac(1, 0x07, rate_info(), request)
        elif kind in ((1, 0x08), (0x13, 0x07), (0x13, 0x11), (0x13, 0x12)) or (
                kind == (1, 0x02) and self.asked_rates):
            self.journal.write(connection=self.label, event="sign-on-step",
                               family=kind[0], subtype=kind[1])
            return True
        elif kind == (2, 0x02):
            reply = snac(2, 0x03, tlv_u16(1, 1024) + tlv_u16(2, 16) + tlv_u16(5, 128), request)
        elif kind == (3, 0x02):
            reply = snac(3, 0x03, tlv_u16(1, 600) + tlv_u16(2, 750) + tlv_u16(4, 512), request)
        elif kind == (4, 0x04):
            reply = snac(4, 0x05, struct.pack(">HIHHHI", 2, 3, 512, 999, 999, 0), request)
        elif kind == (9, 0x02):
            reply = snac(9, 0x03, tlv_u16(1, 220) + tlv_u16(2, 220), request)
        elif kind == (0x13, 0x02):
            reply = snac(0x13, 0x03, tlv(4, struct.pack(">" + "H" * 20, *([400] * 20))),
                         request)
        elif kind in ((0x13, 0x04), (0x13, 0x05)):
            reply = snac(0x13, 0x06, feedbag_list(self.items), request)
        elif kind in ((0x13, 0x08), (0x13, 0x09), (0x13, 0x0A)):
            if kind == (0x13, 0x08):
                self.items.append(data)
            count = max(feedbag_item_count(data), 1)
            reply = snac(0x13, 0x0E, b"\x00\x00" * count, request)
        if reply is None:
            return False
        send(flaps, self.label, 2, reply)
        return True

