"""FLAP, SNAC and TLV framing for the scripted OSCAR peers of the tests.

Written from the protocol's public description, independent of the proxy's
own code. Every read has a deadline (socket timeouts), and every record
seen is written as one JSON line by the peers.
"""
import json
import socket
import struct
import sys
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

    def write(self, **entry):
        entry["time"] = round(time.time(), 3)
        self.out.write(json.dumps(entry) + "\n")
        self.out.flush()


def flap_entry(channel, sequence, payload):
    entry = {"channel": channel, "sequence": sequence, "payload": payload.hex()}
    header = parse_snac(payload) if channel == 2 else None
    if header:
        entry["family"] = header["family"]
        entry["subtype"] = header["subtype"]
    return entry
