"""One SOCKS5 exchange with a proxy, for the door's table of cases.

    socks_probe.py PORT GREETING REQUEST PAYLOAD

GREETING, REQUEST and PAYLOAD are hex ("-" for none). It sends the greeting
and prints "method XX"; when the method is 00 and a request is given, sends
the request and the payload in one write and prints "reply XX"; then prints
"received HEX" for what came until the proxy closed ("closed") or 5 s
passed ("open").
"""
import socket
import sys
import time


def hex_or_none(text):
    return b"" if text == "-" else bytes.fromhex(text)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    port, greeting, request, payload = sys.argv[1], *map(hex_or_none, sys.argv[2:5])
    sock = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
    sock.settimeout(5)
    started = time.monotonic()
    sock.sendall(greeting)
    if greeting:
        method = read_exact(sock, 2)
        print("method", method[1:].hex() if len(method) == 2 else "none", flush=True)
        if method == b"\x05\x00" and request:
            sock.sendall(request + payload)
            reply = read_exact(sock, 10)
            print("reply", reply[1:2].hex() if len(reply) >= 2 else "none", flush=True)
    received, state = b"", "open"
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                state = "closed"
                break
            received += chunk
    except socket.timeout:
        pass
    except ConnectionResetError:
        state = "closed"
    print("received", received.hex() or "-", flush=True)
    print(state, "after %.1f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main()
