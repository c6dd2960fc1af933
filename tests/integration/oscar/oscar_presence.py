"""Presence for the scripted OSCAR server: each online user's information
(MIME type, profile, capabilities), status and icon; buddy-arrived notices
to every other online user on each sign-on and each change of a user's
information (and the others' presence to the user who changed), departures
on sign-off, self information, and the icon service (icons stored by their
MD5 hash, requests answered by hash).

Every change is a JSON line of the server's journal.
"""
import hashlib
import os
import struct
import threading
import time

from oscar_wire import counted, identifiers, message_text, parse_tlvs, snac, status_items
from oscar_wire import tlv, tlv_u16

SYSTEM_SENDER = "aolsystemmsg"
EXTERNAL_ADDRESS = bytes([192, 0, 2, 7])


def normal(name):
    return name.replace(" ", "").lower()


class Online:
    """One signed-on BOS connection of a user."""

    def __init__(self, name, flaps, label, send):
        self.name = name
        self.flaps = flaps
        self.label = label
        self.send = send  # send(flaps, label, channel, payload)
        self.since = int(time.time())
        self.mime = None
        self.profile = None
        self.caps = b""
        self.status_word = 0
        self.status_text = None
        self.icon_hash = None


class Presence:
    def __init__(self, journal):
        self.journal = journal
        self.lock = threading.Lock()
        self.online = {}  # normalized name -> Online
        self.icons = {}  # MD5 hash -> icon bytes
        self.concealed = set()  # normalized names whose presence others are not told

    # ---- notices -----------------------------------------------------------

    def notice_data(self, user):
        tlvs = [tlv_u16(1, 0x0010), tlv(3, struct.pack(">I", user.since))]
        if user.caps:
            tlvs.append(tlv(0x0D, user.caps))
        items = b""
        if user.icon_hash is not None:
            items += struct.pack(">HBB", 1, 1, 16) + user.icon_hash
        if user.status_text is not None:
            text = counted(user.status_text) + b"\x00\x00"
            items += struct.pack(">HBB", 2, 4, len(text)) + text
        if items:
            tlvs.append(tlv(0x1D, items))
        name = user.name.encode()
        return (bytes([len(name)]) + name + struct.pack(">HH", 0, len(tlvs)) + b"".join(tlvs))

    def deliver(self, to, payload):
        try:
            to.send(to.flaps, to.label, 2, payload)
        except OSError as error:  # the other side may be going away
            self.journal.write(connection=to.label, event="error", text=str(error))

    def others(self, user):
        with self.lock:
            return [other for other in self.online.values() if other is not user]

    def announce(self, user, refresh=False):
        """The user's presence to every other online user; with `refresh`,
        theirs to the user too."""
        concealed = normal(user.name) in self.concealed
        for other in self.others(user):
            if not concealed:
                self.deliver(other, snac(3, 0x0B, self.notice_data(user)))
            if refresh:
                self.deliver(user, snac(3, 0x0B, self.notice_data(other)))

    def signed_on(self, name, flaps, label, send):
        user = Online(name, flaps, label, send)
        with self.lock:
            self.online[normal(name)] = user
        self.announce(user, refresh=True)
        return user

    def signed_off(self, user):
        with self.lock:
            if self.online.get(normal(user.name)) is user:
                del self.online[normal(user.name)]
        name = user.name.encode()
        if normal(user.name) in self.concealed:
            return
        for other in self.others(user):
            self.deliver(other, snac(3, 0x0C, bytes([len(name)]) + name + b"\x00\x00\x00\x00"))

    def find(self, name):
        with self.lock:
            return self.online.get(normal(name))

    # ---- what a signed-on client sends ------------------------------------

    def bos_command(self, user, header):
        family, subtype, data = header["family"], header["subtype"], header["data"]
        if (family, subtype) == (2, 0x04):
            self.user_info(user, data)
        elif (family, subtype) == (1, 0x1E):
            self.status(user, data)
        elif (family, subtype) == (1, 0x0E):
            self.self_information(user, header["request"])

    def user_info(self, user, data):
        tlvs, _ = parse_tlvs(data)
        if 1 in tlvs:
            user.mime = tlvs[1]
        if 2 in tlvs:
            user.profile = tlvs[2]
        if 5 in tlvs:
            user.caps = tlvs[5]
        self.journal.write(connection=user.label, event="user-info", name=user.name,
                           type=None if user.mime is None else user.mime.decode("latin-1"),
                           profile=None if user.profile is None else user.profile.hex(),
                           caps=identifiers(user.caps))
        self.announce(user, refresh=True)

    def status(self, user, data):
        tlvs, _ = parse_tlvs(data)
        if 6 in tlvs and len(tlvs[6]) >= 4:
            user.status_word = struct.unpack_from(">H", tlvs[6], 2)[0]
        for kind, _, value in status_items(tlvs.get(0x1D, b"")):
            if kind == 2 and len(value) >= 2:
                size = struct.unpack_from(">H", value)[0]
                user.status_text = value[2:2 + size].decode("latin-1")
        self.journal.write(connection=user.label, event="status", name=user.name,
                           word=user.status_word, text=user.status_text)

    def self_information(self, user, request):
        name = user.name.encode()
        tlvs = [tlv(3, struct.pack(">I", user.since)), tlv(0x0A, EXTERNAL_ADDRESS),
                tlv(0x0F, struct.pack(">I", 60))]
        data = bytes([len(name)]) + name + struct.pack(">HH", 0, len(tlvs)) + b"".join(tlvs)
        user.send(user.flaps, user.label, 2, snac(1, 0x0F, data, request))

    # ---- the icon service --------------------------------------------------

    def icon_command(self, owner_name, flaps, label, send, header):
        data = header["data"]
        if header["subtype"] == 0x02 and len(data) >= 4:
            size = struct.unpack_from(">H", data, 2)[0]
            icon = data[4:4 + size]
            digest = hashlib.md5(icon).digest()
            with self.lock:
                self.icons[digest] = icon
            self.journal.write(connection=label, event="icon-stored", name=owner_name,
                               hash=digest.hex(), length=len(icon))
            send(flaps, label, 2, snac(0x10, 0x03, struct.pack(">HBB", 0, 1, 16) + digest,
                                       header["request"]))
            owner = self.find(owner_name)
            if owner is not None:
                owner.icon_hash = digest
                self.announce(owner)
        elif header["subtype"] == 0x04 and len(data) >= 1:
            size = data[0]
            name = data[1:1 + size]
            at = 1 + size + 4
            hash_length = data[at] if at < len(data) else 0
            digest = data[at + 1:at + 1 + hash_length]
            with self.lock:
                icon = self.icons.get(digest, b"")
            self.journal.write(connection=label, event="icon-request", name=name.decode(
                errors="replace"), hash=digest.hex(), found=bool(icon))
            reply = (bytes([len(name)]) + name + struct.pack(">HBB", 1, 1, len(digest)) + digest +
                     struct.pack(">H", len(icon)) + icon)
            send(flaps, label, 2, snac(0x10, 0x05, reply, header["request"]))

    # ---- orders of the control port ----------------------------------------

    def system_message(self, to, text, counts):
        """An instant message from "aolsystemmsg" with TLV 0x11 made of the
        counted strings `counts`."""
        user = self.find(to)
        if user is None:
            raise KeyError("%s is not online" % to)
        body = text.encode("latin-1")
        fragment = struct.pack(">HH", 0, 0) + body
        message = (struct.pack(">HH", 0x0501, 3) + b"\x01\x01\x02" +
                   struct.pack(">HH", 0x0101, len(fragment)) + fragment)
        sender = SYSTEM_SENDER.encode()
        data = (os.urandom(8) + struct.pack(">H", 1) + bytes([len(sender)]) + sender +
                struct.pack(">HH", 0, 0) + tlv(2, message) +
                tlv(0x11, b"".join(counted(count) for count in counts)))
        self.deliver(user, snac(4, 0x07, data))
        self.journal.write(connection=user.label, event="system-message", to=user.name,
                           text=text, counts=list(counts))

