#!/usr/bin/python3
"""The local mail server: an SMTP sink on 127.0.0.1 (aiosmtpd) that takes
AUTH LOGIN without TLS for one login and password and stores every message.

    smtp_sink.py DIR LOGIN PASSWORD

Binds a free port and writes it to DIR/port once it accepts connections.
Each message is stored as DIR/mail/<n>.eml (the data as received, after the
dot-unstuffing of RFC 5321) with DIR/mail/<n>.json beside it (envelope sender,
recipients and the login that sent it); both appear whole (written under
another name, then renamed). Ends on SIGTERM or SIGINT."""
import asyncio
import itertools
import json
import os
import signal
import sys
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ports  # noqa: E402

# The address to listen on: loopback unless the service runs in a network
# namespace of its own (service/start.sh).
ADDRESS = os.environ.get("VEMBA_SERVICE_ADDRESS", "127.0.0.1")


def write_whole(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.numbers = itertools.count(1)
        self.stamp = time.strftime("%Y%m%d%H%M%S")

    async def handle_DATA(self, server, session, envelope):
        name = "%s-%d-%06d" % (self.stamp, os.getpid(), next(self.numbers))
        base = os.path.join(self.folder, name)
        login = session.auth_data.login.decode() if session.auth_data else None
        write_whole(base + ".eml", envelope.original_content)
        write_whole(base + ".json", json.dumps({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
        }).encode())
        return "250 OK stored as " + name


class Authenticator:
    def __init__(self, login, password):
        self.login = login.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.login
              and auth_data.password == self.password)
        return AuthResult(success=ok, auth_data=auth_data if ok else None)


def main():
    # AUTH without TLS is what this loopback stand-in is for.
    warnings.simplefilter("ignore")
    folder, login, password = sys.argv[1:4]
    mail = os.path.join(folder, "mail")
    os.makedirs(mail, exist_ok=True)
    sink = Sink(mail)
    authenticator = Authenticator(login, password)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(sink, hostname="vemba.test", ident="Vemba local mail sink",
                    auth_required=True, auth_require_tls=False,
                    authenticator=authenticator, loop=loop)

    server = ports.bind(folder, lambda port: loop.run_until_complete(loop.create_server(factory, ADDRESS, port)))
    port = server.sockets[0].getsockname()[1]
    ports.keep(folder, port)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    write_whole(os.path.join(folder, "port"), b"%d\n" % port)
    print("smtp sink on %s:%d" % (ADDRESS, port), flush=True)
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
