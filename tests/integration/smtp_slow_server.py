# A slow SMTP server for the store-and-proxy tests, on aiosmtpd (run it with
# Debian's /usr/bin/python3): it sleeps before it answers the end of data.
#   smtp_slow_server.py --port P --delay SECONDS --reply "250 OK"
import argparse
import asyncio
import signal
import threading

from aiosmtpd.controller import Controller


class Handler:
    def __init__(self, delay, reply):
        self.delay = delay
        self.reply = reply

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(self.delay)
        return self.reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--delay", type=float, default=8)
    parser.add_argument("--reply", default="250 OK")
    options = parser.parse_args()
    controller = Controller(Handler(options.delay, options.reply), hostname="127.0.0.1",
                            port=options.port, server_hostname="server.test")
    controller.start()
    print("serving", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
