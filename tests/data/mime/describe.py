#!/usr/bin/env python3
"""Describes a message as Python's email package sees it, in the form the
corpus test prints for the MIME views, for each file given: one line per part (depth, type,
sorted parameters), then the From, To and Cc addresses."""
import email
import email.utils
import sys


def walk(part, depth, out):
    params = part.get_params() or []
    described = ";".join("%s=%s" % (k.lower(), v) for k, v in sorted((k.lower(), v) for k, v in params[1:]))
    out.append("%d %s %s" % (depth, part.get_content_type(), described))
    if part.get_content_maintype() == "multipart" and part.is_multipart():
        for child in part.get_payload():
            walk(child, depth + 1, out)


def addresses(message, name):
    found = email.utils.getaddresses(message.get_all(name, []))
    return "%s: %s" % (name.lower(), ", ".join("%s|%s" % pair for pair in found))


def describe(path):
    with open(path, "rb") as source:
        message = email.message_from_bytes(source.read())
    out = []
    walk(message, 0, out)
    for name in ("From", "To", "Cc"):
        out.append(addresses(message, name))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    # Each description follows a line "== <path>".
    for path in sys.argv[1:]:
        sys.stdout.write("== %s\n%s" % (path, describe(path)))
