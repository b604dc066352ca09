#!/usr/bin/env python3
"""A real SMTP server (aiosmtpd) for the notice channel's tests.

It listens on a free port of 127.0.0.1 (or of --host, inside a test's own network
namespace) and prints "PORT <n>" once it does. Every message it takes
is written to the folder as NNNN.eml (the bytes received) beside NNNN.json (what
Python's own e-mail reader makes of it: decoded subject and body, headers, defects,
and the envelope, TLS and login of the session); the .json is complete before the
server answers the message, so a client that was told 250 finds both.

Recipients whose local part starts with "reject" are refused with 550. It runs
until it is killed.
"""
import argparse
import asyncio
import logging
import email
import email.policy
import json
import os
import ssl
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, folder, implicit_tls):
        self.folder = folder
        self.implicit_tls = implicit_tls
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("reject"):
            return "550 5.1.1 No such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        body_part = message.get_body(preferencelist=("plain",))
        defects = [type(d).__name__ for d in message.defects]
        for part in message.walk():
            defects += [type(d).__name__ for d in part.defects]
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": self.implicit_tls or session.ssl is not None,
            "login": session.auth_data.login.decode()
                     if isinstance(session.auth_data, LoginPassword) else "",
            "authenticated": bool(session.authenticated),
            "subject": str(message["subject"]),
            "headers": {k: str(v) for k, v in message.items()},
            "body_type": body_part.get_content_type() if body_part else "",
            "body_charset": body_part.get_content_charset() if body_part else "",
            "body_encoding": body_part.get("Content-Transfer-Encoding", "") if body_part else "",
            "body": body_part.get_content() if body_part else "",
            "defects": defects,
            "longest_line": max(len(line) for line in raw.split(b"\r\n")),
            "raw_head": raw.split(b"\r\n\r\n", 1)[0].decode("ascii", "replace"),
        }
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        with open(base + ".json.part", "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False)
        os.rename(base + ".json.part", base + ".json")
        return "250 2.0.0 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--tls", choices=["none", "implicit", "starttls"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login", help="user:password the server accepts")
    args = parser.parse_args()
    # Logins over plain connections are what some tests want, and refused handshakes are
    # what others want: neither is news.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    authenticator = None
    if args.login:
        user, password = args.login.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            good = (isinstance(auth_data, LoginPassword)
                    and auth_data.login.decode() == user
                    and auth_data.password.decode() == password)
            # handled=False: the server answers 535 itself.
            return AuthResult(success=good, handled=False, auth_data=auth_data)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Sink(args.dir, args.tls == "implicit")

    def factory():
        return SMTP(handler, hostname="sink.test",
                    tls_context=context if args.tls == "starttls" else None,
                    authenticator=authenticator, auth_required=bool(args.login),
                    auth_require_tls=False, loop=loop)

    server = loop.run_until_complete(loop.create_server(
        factory, args.host, 0, ssl=context if args.tls == "implicit" else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
