#!/usr/bin/python3
"""A local SMTP server for the mail tests.

Listens on 127.0.0.1, prints "PORT <n>" once it accepts connections, and
writes every message it accepts into the folder as <n>.json (envelope,
decoded headers and body, whether TLS and sign-in were used) beside the raw
<n>.eml. Every sign-in attempt, good or bad, adds a line to auth.jsonl
(login and whether TLS was in effect). Runs until it is terminated or its
standard input closes.
"""

import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import signal
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, reject):
        self.folder = folder
        self.reject = reject
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject and address.startswith(self.reject):
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        body = parsed.get_body(preferencelist=("plain",))
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "from": str(parsed["From"]),
            "to": str(parsed["To"]),
            "subject": str(parsed["Subject"]),
            "date": str(parsed["Date"]),
            "header_names": list(parsed.keys()),
            "body": body.get_content() if body is not None else "",
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "login": getattr(session.auth_data, "login", b"").decode() if session.auth_data else "",
        }
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, str(self.count))
        with open(name + ".eml", "wb") as out:
            out.write(raw)
        with open(name + ".tmp", "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.rename(name + ".tmp", name + ".json")
        return "250 Message accepted"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    # The tests provoke refused handshakes and plain-text sign-in on purpose.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL + 1)
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit", action="store_true", help="TLS from the first byte")
    parser.add_argument("--starttls", action="store_true", help="offer and require STARTTLS")
    parser.add_argument("--auth", help="user:password that must sign in")
    parser.add_argument("--auth-optional", action="store_true",
                        help="with --auth: offer sign-in but accept mail without it")
    parser.add_argument("--reject", help="refuse recipients starting with this")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    kwargs = {}
    if args.starttls:
        kwargs.update(tls_context=context, require_starttls=True)
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            login = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else ""
            with open(os.path.join(args.folder, "auth.jsonl"), "a", encoding="utf-8") as out:
                tls = server.transport.get_extra_info("ssl_object") is not None
                out.write(json.dumps({"login": login, "tls": tls}) + "\n")
            ok = (isinstance(auth_data, LoginPassword) and login == user
                  and auth_data.password.decode() == password)
            return AuthResult(success=ok, auth_data=auth_data if ok else None)

        kwargs.update(authenticator=authenticator, auth_required=not args.auth_optional,
                      auth_require_tls=not args.implicit and args.starttls)

    port = args.port or free_port()
    controller = Controller(Handler(args.folder, args.reject), hostname="127.0.0.1", port=port,
                            ssl_context=context if args.implicit else None, **kwargs)
    controller.start()
    print("PORT", port, flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
