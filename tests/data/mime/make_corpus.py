#!/usr/bin/env python3
"""Writes the MIME corpus: real-world-shaped messages with CRLF line ends.

Run from this folder; the .eml files are committed, so this is needed only
to change the corpus."""
import base64
import itertools

CRLF = "\r\n"
counter = itertools.count(1)


def lines(*parts):
    return CRLF.join(parts)


def headers(ctype, extra=()):
    out = []
    if ctype is not None:
        out.append("Content-Type: " + ctype)
    out.extend(extra)
    return out


def leaf(ctype, body, extra=()):
    return lines(*headers(ctype, extra), "", body)


def multipart(subtype, boundary, children, preamble="", epilogue="", close=True,
              ctype_extra="", extra=(), delim_suffix=""):
    ctype = 'multipart/%s; boundary="%s"%s' % (subtype, boundary, ctype_extra)
    body = preamble + ("" if not preamble else CRLF)
    for child in children:
        body += "--" + boundary + delim_suffix + CRLF + child + CRLF
    if close:
        body += "--" + boundary + "--" + CRLF + epilogue
    return lines(*headers(ctype, extra), "", body)


def top(content, sender, to, subject, cc=None, mime=True):
    head = ["From: " + sender, "To: " + to]
    if cc:
        head.append("Cc: " + cc)
    head += ["Subject: " + subject, "Date: Tue, 01 Mar 2011 10:00:00 +0100",
             "Message-ID: <%d.corpus@mail.example.org>" % next(counter)]
    if mime:
        head.append("MIME-Version: 1.0")
    return CRLF.join(head) + CRLF + content


TEXT = "Hello,\r\n\r\nthis is a line of text.\r\n-- \r\nSig"
HTML = "<html><body><p>Hello</p><img src=\"cid:img1@x\"></body></html>"
PNG = base64.encodebytes(b"\x89PNG\r\n\x1a\n" + bytes(range(64))).decode().replace("\n", CRLF).rstrip()
PDF = base64.encodebytes(b"%PDF-1.4\n" + bytes(range(200))).decode().replace("\n", CRLF).rstrip()

SENDERS = ['"Doe, Jane" <jane.doe@example.com>', "John Smith <john@example.net>",
           "alice@example.org", '"O\'Brien, Pat" <pat.obrien@example.ie>',
           "=?utf-8?q?J=C3=BCrgen?= <juergen@example.de>"]
RECIPIENTS = ["bob@example.com", "Bob <bob@example.com>, Carol <carol@example.com>",
              '"Team Lead" <lead@example.com>, dev@example.com',
              "Ann <ann@example.com>,\r\n Ben <ben@example.com>"]

text_plain = leaf("text/plain; charset=us-ascii", TEXT, ["Content-Transfer-Encoding: 7bit"])
text_utf8 = leaf('text/plain; charset="utf-8"; format=flowed', TEXT,
                 ["Content-Transfer-Encoding: quoted-printable"])
html = leaf("text/html; charset=iso-8859-1", HTML, ["Content-Transfer-Encoding: 8bit"])
png = leaf('image/png; name="logo.png"', PNG,
           ["Content-Transfer-Encoding: base64", "Content-ID: <img1@x>",
            'Content-Disposition: inline; filename="logo.png"'])
pdf = leaf('application/pdf;\r\n\tname="Report Q1.pdf"', PDF,
           ["Content-Transfer-Encoding: base64",
            'Content-Disposition: attachment;\r\n\tfilename="Report Q1.pdf"; size=209'])
alternative = multipart("alternative", "=_alt_0001", [text_plain, html])
related = multipart("related", "----=_rel_42.x", [html, png], ctype_extra='; type="text/html"')
alt_related = multipart("alternative", "=_alt_0002", [text_utf8, related])
signature = leaf('application/pgp-signature; name="signature.asc"',
                 "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----",
                 ['Content-Description: OpenPGP digital signature'])
smime_sig = leaf('application/pkcs7-signature; name="smime.p7s"', PDF,
                 ["Content-Transfer-Encoding: base64",
                  'Content-Disposition: attachment; filename="smime.p7s"'])

bodies = {
    "plain": leaf("text/plain; charset=us-ascii", TEXT),
    "plain-no-ctype": lines("", TEXT),
    "plain-upper": leaf("TEXT/PLAIN; CHARSET=US-ASCII", TEXT),
    "html-only": html,
    "alternative": alternative,
    "alternative-inline-images": alt_related,
    "mixed-attachments": multipart("mixed", "b1_mixed", [alternative, pdf, png],
                                   preamble="This is a multi-part message in MIME format."),
    "mixed-deep": multipart("mixed", "lvl1", [
        multipart("mixed", "lvl2", [multipart("alternative", "lvl3", [text_plain, html]), pdf]),
        png]),
    "signed-openpgp": multipart("signed", "openpgp-sig-1", [text_plain, signature],
                            ctype_extra='; micalg=pgp-sha256;\r\n protocol="application/pgp-signature"',
                            preamble="This is an OpenPGP/MIME signed message (RFC 4880 and 3156)"),
    "signed-smime": multipart("signed", "----smime-7F3A", [alternative, smime_sig],
                              ctype_extra='; protocol="application/pkcs7-signature"; micalg=sha-256'),
    "encrypted-openpgp": multipart("encrypted", "enc-1", [
        leaf("application/pgp-encrypted", "Version: 1"),
        leaf('application/octet-stream; name="encrypted.asc"',
             "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n-----END PGP MESSAGE-----")],
        ctype_extra='; protocol="application/pgp-encrypted"'),
    "forward-rfc822": multipart("mixed", "fwd-0", [
        text_plain,
        leaf("message/rfc822", top(alternative, "Old Sender <old@example.com>", "x@example.com", "Original"),
             ['Content-Disposition: attachment; filename="forwarded.eml"'])]),
    "forward-inline": multipart("mixed", "fwd-1", [
        leaf("message/rfc822", top(leaf("text/plain", "inner"), "a@example.com", "b@example.com", "Inner"))]),
    "digest": multipart("digest", "dig", [
        lines("", top(leaf("text/plain", "one"), "a@example.com", "b@example.com", "First", mime=False)),
        lines("", top(leaf("text/plain", "two"), "c@example.com", "d@example.com", "Second", mime=False)),
        leaf("text/plain", "explicit")]),
    "digest-in-mixed": multipart("mixed", "outer-d", [
        text_plain, multipart("digest", "inner-d", [lines("", "From: x@y\r\n\r\nbody")])]),
    "missing-close": multipart("mixed", "nc", [text_plain, html], close=False),
    "missing-close-trailing": multipart("mixed", "nc2", [text_plain], close=False) + "trailing text\r\n",
    "longer-boundary-lines": multipart("mixed", "abc", [
        leaf("text/plain", "line\r\n--abcdef is not a delimiter\r\n--abc_x neither"), html]),
    "delimiter-trailing-blanks": multipart("mixed", "tb", [text_plain, html], delim_suffix="  "),
    "epilogue": multipart("alternative", "ep", [text_plain, html], epilogue="epilogue\r\n--ep\r\nnot a part\r\n"),
    "preamble-lookalike": multipart("mixed", "pl", [text_plain],
                                    preamble="---pl preamble line\r\n--p l more preamble"),
    "no-boundary": lines("Content-Type: multipart/mixed", "", "--x", "", "body"),
    "no-first-delimiter": lines('Content-Type: multipart/mixed; boundary="zz"', "", "no delimiter here"),
    "special-boundary": multipart("mixed", "=_Part_123_456.789'()+_,-./:=?", [text_plain, pdf]),
    "folded-ctype": lines('Content-Type: multipart/alternative;', '\tboundary="fold-b";', ' charset=us-ascii',
                          "", "--fold-b", "", "a", "--fold-b", "Content-Type: text/html", "", "<b>b</b>",
                          "--fold-b--", ""),
    "empty-parts": multipart("mixed", "ep2", [lines("", ""), leaf("text/plain", "")]),
    "calendar": multipart("alternative", "cal", [
        text_plain, leaf('text/calendar; method=REQUEST; charset="UTF-8"', "BEGIN:VCALENDAR\r\nEND:VCALENDAR")]),
    "report": multipart("report", "rep", [
        text_plain,
        leaf("message/delivery-status", "Reporting-MTA: dns; mx.example.com\r\n\r\nAction: failed"),
        leaf("text/rfc822-headers", "From: a@b\r\nSubject: x")],
        ctype_extra="; report-type=delivery-status"),
    "mixed-many": multipart("mixed", "many", [leaf("text/plain; name=p%d.txt" % i, "part %d" % i)
                                              for i in range(40)]),
    "quoted-params": leaf('application/octet-stream; name="a \\"quoted\\" name.bin"; x-mac-type="54455854"', "data"),
}

for index, (name, body) in enumerate(sorted(bodies.items())):
    message = top(body, SENDERS[index % len(SENDERS)], RECIPIENTS[index % len(RECIPIENTS)],
                  "Corpus: " + name, cc="cc%d@example.com" % index if index % 3 == 0 else None)
    with open(name + ".eml", "w", newline="") as out:
        out.write(message)

# Messages added later; written after the others so those stay as they were.
extra = {
    # The inner multipart's closing delimiter runs straight into the outer
    # delimiter: the CRLF between them belongs to the outer one.
    "signed-nested-close": multipart("signed", "outer-s", [
        multipart("mixed", "inner-s", [text_plain, png])[:-len(CRLF)], signature],
        ctype_extra='; micalg=pgp-sha256;\r\n protocol="application/pgp-signature"'),
    # A forwarded message whose Content-Type sits among its other headers.
    "forward-ctype-among": multipart("mixed", "fwd-2", [
        text_plain,
        leaf("message/rfc822", lines("From: Old Sender <old@example.com>",
                                     "Content-Type: text/plain; charset=us-ascii",
                                     "To: x@example.com", "Subject: Original",
                                     "Content-Transfer-Encoding: 7bit", "", "inner text"),
             ['Content-Disposition: inline'])]),
}
for name, body in sorted(extra.items()):
    with open(name + ".eml", "w", newline="") as out:
        out.write(top(body, SENDERS[0], RECIPIENTS[1], "Corpus: " + name))
