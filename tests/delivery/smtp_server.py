#!/usr/bin/python3
"""Loopback SMTP server for the mail sender tests: implicit TLS with the given certificate, AUTH with one
login (its password from the environment variable SMTP_TEST_PASSWORD, never the command line), every
message saved as NNN.eml with its envelope recipients in NNN.rcpt. Prints "PORT n" once it
listens and runs until it is terminated."""
import argparse
import asyncio
import os
import signal
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Saver:
    def __init__(self, folder, delay):
        self.folder = folder
        self.delay = delay
        self.count = len([n for n in os.listdir(folder) if n.endswith(".eml")])

    async def handle_DATA(self, server, session, envelope):
        if self.delay:
            await asyncio.sleep(self.delay)
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos))
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


class ImplicitTlsController(Controller):
    # The readiness probe connects without verifying our self-made certificate.
    def _trigger_server(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        with socket.create_connection((self.hostname, self.port), 1.0) as s:
            with ctx.wrap_socket(s) as t:
                t.recv(1024)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--login", required=True)
    ap.add_argument("--delay", type=float, default=0)
    a = ap.parse_args()
    password = os.environ["SMTP_TEST_PASSWORD"].encode()
    port = a.port
    if port == 0:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(a.cert, a.key)

    def auth(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == a.login.encode() and data.password == password
        return AuthResult(success=ok, handled=False)

    c = ImplicitTlsController(Saver(a.out, a.delay), hostname="127.0.0.1", port=port, ssl_context=ctx,
                              authenticator=auth, auth_require_tls=False)
    c.start()
    print("PORT %d" % port, flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    while not done.wait(0.2):
        pass
    c.stop()


if __name__ == "__main__":
    main()
