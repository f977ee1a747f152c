#!/usr/bin/python3
"""A mail server that takes the login only under STARTTLS (aiosmtpd):
AUTH LOGIN for one account, refused before TLS; each message is stored as
FOLDER/<n>.eml with FOLDER/<n>.json beside it (envelope, login, and the TLS
version the session ran under).

    tls_smtp_server.py FOLDER CERT KEY LOGIN PASSWORD [ADDRESS]

Prints its port (on ADDRESS, loopback by default) once it accepts
connections; ends on SIGTERM."""
import asyncio
import itertools
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.numbers = itertools.count(1)

    async def handle_DATA(self, server, session, envelope):
        base = os.path.join(self.folder, str(next(self.numbers)))
        # The version of the TLS the session runs under ("TLSv1.3"), or None.
        cipher = session.ssl.get("cipher") if session.ssl else None
        tls = cipher[1] if cipher else None
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json.tmp", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "login": session.auth_data.login.decode() if session.auth_data else None,
                       "tls": tls}, f)
        os.replace(base + ".eml.tmp", base + ".eml")
        os.replace(base + ".json.tmp", base + ".json")
        return "250 OK stored"


def main():
    folder, cert, key, login, password = sys.argv[1:6]
    address = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
    os.makedirs(folder, exist_ok=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == login.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, auth_data=auth_data if ok else None)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(Store(folder), hostname="tls.vemba.test", tls_context=context,
                     require_starttls=True, auth_required=True, auth_require_tls=True,
                     authenticator=authenticate),
        host=address, port=0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()


if __name__ == "__main__":
    main()
