"""Chat for the scripted OSCAR client: plain instant messages out (with or
without an acknowledgement request, character set 0 or 2), and readable
journal lines for the messages and acknowledgements that come in.

    {"do": "send", "to": NAME, "text": T, ["ack": true,] ["charset": 0 | 2]}
        journaled as "message-sent" with its cookie
Received: "message" (from, channel, cookie, text, charset, features in hex,
tlvs: the types of the TLVs after the user information, in order) and
"ack" (to, cookie).
"""
import os
import struct

from oscar_wire import parse_tlvs, tlv


def send(client, order):
    charset = order.get("charset", 0)
    encoding = "utf-16-be" if charset == 2 else "latin-1"
    text = struct.pack(">HH", charset, 0) + order["text"].encode(encoding)
    fragments = (struct.pack(">HH", 0x0501, 1) + b"\x01" +
                 struct.pack(">HH", 0x0101, len(text)) + text)
    cookie, name = os.urandom(8), order["to"].encode()
    data = cookie + struct.pack(">H", 1) + bytes([len(name)]) + name + tlv(2, fragments)
    if order.get("ack"):
        data += tlv(3, b"")
    client.bos.send_snac(4, 6, data, client.next_request())
    client.journal.write(connection="bos", event="message-sent", to=order["to"],
                         cookie=cookie.hex(), text=order["text"])


def fragments(value):
    found, at = {}, 0
    while at + 4 <= len(value):
        kind, size = struct.unpack_from(">HH", value, at)
        found.setdefault(kind, value[at + 4:at + 4 + size])
        at += 4 + size
    return found


def message_entry(data):
    """The readable fields of a 0x0004/0x0007."""
    size = data[10]
    channel = struct.unpack_from(">H", data, 8)[0]
    _, tlvs = parse_tlvs(data[11 + size + 4:])
    info_count = struct.unpack_from(">H", data, 11 + size + 2)[0]
    tlvs = tlvs[info_count:]
    entry = {"from": data[11:11 + size].decode(errors="replace"), "channel": channel,
             "cookie": data[:8].hex(), "tlvs": [kind for kind, _ in tlvs], "text": None}
    body = dict(tlvs).get(2)
    if channel == 1 and body is not None:
        parts = fragments(body)
        entry["features"] = parts.get(0x0501, b"").hex()
        message = parts.get(0x0101)
        if message is not None and len(message) >= 4:
            charset = struct.unpack_from(">H", message)[0]
            entry["charset"] = charset
            encoding = "utf-16-be" if charset == 2 else "latin-1"
            entry["text"] = message[4:].decode(encoding, errors="replace")
    return entry


def ack_entry(data):
    size = data[10]
    return {"to": data[11:11 + size].decode(errors="replace"), "cookie": data[:8].hex()}
