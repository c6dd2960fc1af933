"""FLAP, SNAC and TLV framing for the scripted OSCAR peers of the tests.

Written from the protocol's public description, independent of the proxy's
own code. Every read has a deadline (socket timeouts), and every record
seen is written as one JSON line by the peers.
"""
import json
import socket
import struct
import sys
import threading
import time

FLAP_START = 0x2A


class Deadline(Exception):
    pass


def tlv(kind, value):
    if isinstance(value, str):
        value = value.encode()
    return struct.pack(">HH", kind, len(value)) + value


def tlv_u16(kind, number):
    return tlv(kind, struct.pack(">H", number))


def parse_tlvs(data):
    """A dict of the first value of each TLV type, and the list in order."""
    found, order, at = {}, [], 0
    while at + 4 <= len(data):
        kind, length = struct.unpack_from(">HH", data, at)
        value = data[at + 4:at + 4 + length]
        at += 4 + length
        order.append((kind, value))
        found.setdefault(kind, value)
    return found, order


def snac(family, subtype, data=b"", request=0, flags=0):
    return struct.pack(">HHHI", family, subtype, flags, request) + data


def parse_snac(payload):
    if len(payload) < 10:
        return None
    family, subtype, flags, request = struct.unpack_from(">HHHI", payload, 0)
    return {"family": family, "subtype": subtype, "flags": flags, "request": request,
            "data": payload[10:]}


class FlapSocket:
    """One connection's FLAP stream with its own outgoing sequence numbers."""

    def __init__(self, sock, first_sequence, timeout):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.sequence = first_sequence
        self.sending = threading.Lock()  # other threads send presence on it

    def read_exact(self, count):
        chunks, left = [], count
        while left > 0:
            try:
                chunk = self.sock.recv(left)
            except socket.timeout as error:
                raise Deadline("no bytes within the deadline") from error
            if not chunk:
                return None
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)

    def read_flap(self):
        """(channel, sequence, payload), or None at the end of the stream."""
        head = self.read_exact(6)
        if head is None:
            return None
        start, channel, sequence, length = struct.unpack(">BBHH", head)
        if start != FLAP_START:
            raise ValueError("not a FLAP: %r" % head)
        payload = self.read_exact(length) if length else b""
        if payload is None:
            return None
        return channel, sequence, payload

    def send_flap(self, channel, payload):
        with self.sending:
            frame = struct.pack(">BBHH", FLAP_START, channel, self.sequence & 0xFFFF,
                                len(payload)) + payload
            self.sequence += 1
            self.sock.sendall(frame)
            return frame

    def send_snac(self, family, subtype, data=b"", request=0):
        return self.send_flap(2, snac(family, subtype, data, request))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Journal:
    """What a peer saw, one JSON object per line, flushed at once."""

    def __init__(self, path):
        self.out = open(path, "a", buffering=1) if path != "-" else sys.stdout
        self.lock = threading.Lock()

    def write(self, **entry):
        entry["time"] = round(time.time(), 3)
        with self.lock:
            self.out.write(json.dumps(entry) + "\n")
            self.out.flush()


def flap_entry(channel, sequence, payload):
    entry = {"channel": channel, "sequence": sequence, "payload": payload.hex()}
    header = parse_snac(payload) if channel == 2 else None
    if header:
        entry["family"] = header["family"]
        entry["subtype"] = header["subtype"]
    return entry


def counted(text):
    """A string with its u16 length in front."""
    if isinstance(text, str):
        text = text.encode()
    return struct.pack(">H", len(text)) + text


def identifiers(value):
    """The whole 16-byte identifiers of a capability TLV, in hex."""
    return [value[at:at + 16].hex() for at in range(0, len(value) - 15, 16)]


def user_info_block(data):
    """Name, warning level and counted TLVs at the start of a presence or
    self-information SNAC: (name, dict of TLVs, offset after them)."""
    length = data[0]
    name = data[1:1 + length].decode(errors="replace")
    at = 1 + length + 2
    count = struct.unpack_from(">H", data, at)[0]
    at += 2
    found = {}
    for _ in range(count):
        kind, size = struct.unpack_from(">HH", data, at)
        found.setdefault(kind, data[at + 4:at + 4 + size])
        at += 4 + size
    return name, found, at


def status_items(value):
    """The items of a TLV 0x1D: (type, flags, data) each."""
    items, at = [], 0
    while at + 4 <= len(value):
        kind, flags, size = struct.unpack_from(">HBB", value, at)
        items.append((kind, flags, value[at + 4:at + 4 + size]))
        at += 4 + size
    return items


def message_text(value):
    """The text of an instant message's TLV 2 (after charset and subset)."""
    at = 0
    while at + 4 <= len(value):
        kind, size = struct.unpack_from(">HH", value, at)
        if kind == 0x0101:
            return value[at + 8:at + 4 + size].decode("latin-1")
        at += 4 + size
    return None
