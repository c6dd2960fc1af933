"""Direct IM and file transfer for the scripted OSCAR clients of the tests:
rendezvous proposals, direct-IM frames ("ODC2") and file-transfer headers
("OFT2") with the raw file data between them.

Written from the protocol's public description, independent of the proxy's
own code. Every read has a deadline; every frame sent and received is a
journal line. Usable as a module and on its own. The client's orders
(oscar_client.py):

    {"do": "rendezvous", "to": NAME, "cap": "im" | "file" | "25",
     "type": 0 | 1 | 2, "cookie": HEX, ["address": A, "port": P,]
     ["number": N,] ["invitation": T,] ["file-name": F, "file-size": S,]
     ["via-proxy": true]}
        a proposal (type 0), cancel (1) or accept (2) on channel 2,
        journaled as "rendezvous-sent"
Each rendezvous received is journaled as "rendezvous" (from, request,
cookie, capability, address, port, number, file-name, file-size, ...).
The connections themselves:

    oscar_direct.py listen --journal FILE [--timeout 10] ROLE...
        listens on 127.0.0.1 at an ephemeral port, prints "LISTENING PORT",
        takes one connection and plays ROLE on it
    oscar_direct.py connect --socks-port P --to A:PORT --journal FILE ROLE...
        connects to A:PORT through the SOCKS5 door and plays ROLE

    ROLE: --cookie HEX and one of
        --send-file PATH [--file-name NAME]   the sender of one file: header
                                              0x0101, waits for 0x0202 (or
                                              0x0207 to resume), the data,
                                              waits for 0x0204
            [--pause-after N --resume-file F] after N bytes of the data,
                                              journals "paused" and waits
                                              until file F exists
        --receive-file PATH                   the receiver: waits for 0x0101,
                                              answers 0x0202, stores the data,
                                              answers 0x0204
        --im TEXT... [--await-im N]            sends each TEXT as a direct-IM
                                              frame and reads N frames
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import time

from oscar_wire import Deadline, Journal, tlv, tlv_u16

# Capability identifiers (16 bytes): direct IM, file transfer, and the
# rendezvous whose addresses the proxy reports to its host.
CAPABILITIES = {
    "im": bytes.fromhex("094613454c7f11d18222444553540000"),
    "file": bytes.fromhex("094613434c7f11d18222444553540000"),
    "25": bytes.fromhex("094601014c7f11d18222444553540000"),
}

ODC2_HEADER = 76
OFT2_HEADER = 256
PROMPT, ACK, DONE, RESUME_ACK = 0x0101, 0x0202, 0x0204, 0x0207


class Failed(Exception):
    pass


# ---- proposals --------------------------------------------------------------

def proposal(request_type, cookie, capability, address=None, port=None, request_number=1,
             invitation=None, file_info=None, via_proxy=False):
    """The value of a rendezvous message's TLV 5: request type, cookie,
    capability and the inner TLVs (0x0A, 2, 3, 5, 0x17, 0x0C, 0x2711,
    optionally 0x10)."""
    inner = tlv_u16(0x0A, request_number)
    if address is not None:
        packed = socket.inet_aton(address)
        inner += tlv(2, packed) + tlv(3, packed)
    if port is not None:
        inner += tlv_u16(5, port) + tlv_u16(0x17, port ^ 0xFFFF)
    if via_proxy:
        inner += tlv(0x10, b"")
    if invitation is not None:
        inner += tlv(0x0C, invitation)
    if file_info is not None:
        name, size = file_info
        inner += tlv(0x2711, struct.pack(">HHI", 1, 1, size) + name.encode() + b"\x00")
    return struct.pack(">H", request_type) + cookie + capability + inner


def rendezvous_snac_data(cookie, recipient, value):
    """The data of a channel-2 SNAC (0x0004, 0x0006) carrying TLV 5."""
    name = recipient.encode()
    return (cookie + struct.pack(">H", 2) + bytes([len(name)]) + name + tlv(5, value) +
            tlv(3, b""))


def send_rendezvous(client, order):
    """The client's order: a proposal, cancel or accept to order["to"]."""
    cookie = bytes.fromhex(order["cookie"])
    file_info = (order["file-name"], order["file-size"]) if "file-name" in order else None
    invitation = order.get("invitation")
    value = proposal(order.get("type", 0), cookie, CAPABILITIES[order["cap"]],
                     order.get("address"), order.get("port"), order.get("number", 1),
                     invitation.encode() if invitation is not None else None, file_info,
                     order.get("via-proxy", False))
    client.bos.send_snac(4, 6, rendezvous_snac_data(cookie, order["to"], value),
                         client.next_request())
    client.journal.write(connection="bos", event="rendezvous-sent", to=order["to"],
                         cookie=order["cookie"], type=order.get("type", 0))


def journal_rendezvous(journal, label, data):
    """A "rendezvous" line for a received 0x0004/0x0007 on channel 2."""
    size = data[10]
    if struct.unpack_from(">H", data, 8)[0] != 2:
        return
    count = struct.unpack_from(">H", data, 11 + size + 2)[0]
    at = 11 + size + 4
    for _ in range(count):  # the sender's user information
        at += 4 + struct.unpack_from(">H", data, at + 2)[0]
    while at + 4 <= len(data):
        kind, length = struct.unpack_from(">HH", data, at)
        if kind == 5:
            entry = parse_proposal(data[at + 4:at + 4 + length])
            entry["from"] = data[11:11 + size].decode(errors="replace")
            journal.write(connection=label, event="rendezvous", **entry)
            return
        at += 4 + length


def parse_proposal(value):
    """What a received TLV 5 proposes: a dict with request type, cookie
    (hex), capability (hex) and the inner values the tests look at."""
    request_type = struct.unpack_from(">H", value, 0)[0]
    found = {"request": request_type, "cookie": value[2:10].hex(),
             "capability": value[10:26].hex()}
    at = 26
    while at + 4 <= len(value):
        kind, length = struct.unpack_from(">HH", value, at)
        data = value[at + 4:at + 4 + length]
        at += 4 + length
        if kind in (2, 3) and length == 4:
            found.setdefault("address" if kind == 2 else "verified-address",
                             socket.inet_ntoa(data))
        elif kind == 5 and length == 2:
            found.setdefault("port", struct.unpack(">H", data)[0])
        elif kind == 0x0A and length == 2:
            found.setdefault("number", struct.unpack(">H", data)[0])
        elif kind == 0x10:
            found["via-proxy"] = True
        elif kind == 0x0C:
            found.setdefault("invitation", data.hex())
        elif kind == 0x2711 and length >= 8:
            found.setdefault("file-size", struct.unpack_from(">I", data, 4)[0])
            found.setdefault("file-name", data[8:].split(b"\x00")[0].decode(errors="replace"))
    return found


# ---- the two framings -------------------------------------------------------

def odc2_frame(cookie, text, sender="scripted"):
    payload = text.encode() if isinstance(text, str) else text
    header = bytearray(ODC2_HEADER)
    header[0:4] = b"ODC2"
    struct.pack_into(">HHH", header, 4, ODC2_HEADER, 1, 6)
    header[12:20] = cookie
    struct.pack_into(">I", header, 28, len(payload))
    name = sender.encode()[:31]
    header[44:44 + len(name)] = name
    return bytes(header) + payload


def oft2_header(kind, cookie, size, name, received=0):
    header = bytearray(OFT2_HEADER)
    header[0:4] = b"OFT2"
    struct.pack_into(">HH", header, 4, OFT2_HEADER, kind)
    header[8:16] = cookie
    struct.pack_into(">HHHHHHII", header, 16, 0, 0, 1, 1, 1, 1, size, size)
    struct.pack_into(">I", header, 60, received)
    encoded = name.encode()[:63]
    header[192:192 + len(encoded)] = encoded
    return bytes(header)


class PeerStream:
    """One direct connection with a journal line per frame each way."""

    def __init__(self, sock, journal, label, timeout):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.journal = journal
        self.label = label

    def read_exact(self, count):
        chunks, left = [], count
        while left > 0:
            try:
                chunk = self.sock.recv(min(left, 1 << 16))
            except socket.timeout as error:
                raise Deadline("no bytes within the deadline") from error
            if not chunk:
                raise Failed("%s: closed after %d of %d bytes" % (self.label, count - left, count))
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)

    def send(self, what, data, **fields):
        self.sock.sendall(data)
        self.journal.write(connection=self.label, event="sent", what=what, length=len(data),
                           **fields)

    def read_odc2(self):
        head = self.read_exact(6)
        if head[:4] != b"ODC2":
            raise Failed("not a direct-IM frame: %s" % head.hex())
        length = struct.unpack_from(">H", head, 4)[0]
        header = head + self.read_exact(length - 6)
        payload = self.read_exact(struct.unpack_from(">I", header, 28)[0])
        self.journal.write(connection=self.label, event="received", what="odc2",
                           cookie=header[12:20].hex(), text=payload.decode(errors="replace"))
        return header, payload

    def read_oft2(self):
        head = self.read_exact(6)
        if head[:4] != b"OFT2":
            raise Failed("not a file-transfer header: %s" % head.hex())
        length = struct.unpack_from(">H", head, 4)[0]
        header = head + self.read_exact(length - 6)
        kind = struct.unpack_from(">H", header, 6)[0]
        size = struct.unpack_from(">I", header, 32)[0]
        self.journal.write(connection=self.label, event="received", what="oft2",
                           type="0x%04x" % kind, cookie=header[8:16].hex(), size=size)
        return kind, header

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def wait_for_file(path, timeout):
    """Polls for `path` up to `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            raise Deadline("no %s within the deadline" % path)
        time.sleep(0.05)


def send_file(stream, cookie, data, name, pause=None):
    """The sender's side of one file; the data between 0x0202 (or 0x0207:
    from the offset the receiver already has) and the receiver's 0x0204.
    `pause`: (bytes, path, timeout) to stop after that many bytes of the data
    until the file at path exists."""
    stream.send("oft2", oft2_header(PROMPT, cookie, len(data), name), type="0x0101")
    kind, header = stream.read_oft2()
    if kind not in (ACK, RESUME_ACK):
        raise Failed("expected 0x0202 or 0x0207, got 0x%04x" % kind)
    start = struct.unpack_from(">I", header, 60)[0] if kind == RESUME_ACK else 0
    if pause is not None:
        first = min(len(data), start + pause[0])
        stream.sock.sendall(data[start:first])
        stream.journal.write(connection=stream.label, event="paused", length=first - start)
        wait_for_file(pause[1], pause[2])
        start = first
    for at in range(start, len(data), 1 << 16):
        stream.sock.sendall(data[at:at + (1 << 16)])
    stream.journal.write(connection=stream.label, event="sent", what="file-data",
                         length=len(data) - start)
    kind, _ = stream.read_oft2()
    if kind != DONE:
        raise Failed("expected 0x0204, got 0x%04x" % kind)


def receive_file(stream, cookie):
    """The receiver's side: the file's bytes."""
    kind, header = stream.read_oft2()
    if kind != PROMPT:
        raise Failed("expected 0x0101, got 0x%04x" % kind)
    size = struct.unpack_from(">I", header, 32)[0]
    name = header[192:256].split(b"\x00")[0].decode(errors="replace")
    stream.send("oft2", oft2_header(ACK, cookie, size, name), type="0x0202")
    data = stream.read_exact(size)
    stream.journal.write(connection=stream.label, event="received", what="file-data",
                         length=len(data), sha256=hashlib.sha256(data).hexdigest())
    stream.send("oft2", oft2_header(DONE, cookie, size, name, received=size), type="0x0204")
    return data


def socks_connect(socks_port, host, port, timeout):
    sock = socket.create_connection(("127.0.0.1", socks_port), timeout=timeout)
    sock.settimeout(timeout)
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


def play(stream, options):
    cookie = bytes.fromhex(options.cookie)
    if options.send_file:
        with open(options.send_file, "rb") as source:
            data = source.read()
        pause = None
        if options.pause_after is not None:
            pause = (options.pause_after, options.resume_file, options.timeout)
        send_file(stream, cookie, data, options.file_name or "file.bin", pause)
    elif options.receive_file:
        data = receive_file(stream, cookie)
        with open(options.receive_file, "wb") as target:
            target.write(data)
    else:
        for text in options.im:
            stream.send("odc2", odc2_frame(cookie, text), text=text)
        for _ in range(options.await_im):
            stream.read_odc2()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["listen", "connect"])
    parser.add_argument("--journal", required=True)
    parser.add_argument("--socks-port", type=int)
    parser.add_argument("--to")
    parser.add_argument("--cookie", required=True)
    parser.add_argument("--send-file")
    parser.add_argument("--file-name")
    parser.add_argument("--pause-after", type=int)
    parser.add_argument("--resume-file")
    parser.add_argument("--receive-file")
    parser.add_argument("--im", action="append", default=[])
    parser.add_argument("--await-im", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=10.0)
    options = parser.parse_args()
    if options.pause_after is not None and not options.resume_file:
        parser.error("--pause-after needs --resume-file")
    journal = Journal(options.journal)
    try:
        if options.mode == "listen":
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(options.timeout)
            print("LISTENING %d" % listener.getsockname()[1], flush=True)
            sock, _ = listener.accept()
            listener.close()
        else:
            host, _, port = options.to.rpartition(":")
            sock = socks_connect(options.socks_port, host, int(port), options.timeout)
        stream = PeerStream(sock, journal, options.mode, options.timeout)
        play(stream, options)
        stream.close()
    except (Failed, Deadline, OSError, ValueError, struct.error) as error:
        journal.write(event="failed", text=str(error))
        sys.exit(1)
    journal.write(event="done")


if __name__ == "__main__":
    main()
