#!/usr/bin/python3
"""Local stand-in for the membership service (aMember Pro REST interface).

Serves the three requests the program makes, over HTTPS on loopback:
  GET /amember/api/check-access/by-login-pass?_key=K&format=json&&login=L&pass=P
  GET /amember/api/users?_key=K&_filter[user_id]=N
  PUT /amember/api/users/N?_key=K   body "field=value"

The records file is the single source of truth: it is read on every request and
replaced atomically on every write, so it may be edited while the service runs.
Every request is appended to the request log as one JSON line.

  membership.py serve --port P --cert C --key K --records R --log L --pid-file F
  membership.py init|reset --records R
  membership.py set-version --records R LOGIN VERSION|none
  membership.py get --records R LOGIN
  membership.py add-user --records R LOGIN PASSWORD
"""

import argparse
import datetime
import json
import os
import socket
import ssl
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

API_KEY = "Rk7vQm2Lx9TbW4nHs0Pd"
API_PREFIX = "/amember/api/"

DEMO_USER = {
    "user_id": 1,
    "login": "demo",
    "pass": "demo",
    "email": "demo@zalvo.example",
    "name_f": "Demo",
    "name_l": "Zalvo",
    "status": "1",
    "added": "2026-01-01 00:00:00",
}

# Refusal codes of check-access, as aMember reports them.
CODE_INPUT = -1
CODE_WRONG_PASSWORD = -2
CODE_UNKNOWN_LOGIN = -6

_lock = threading.Lock()


# --- records -----------------------------------------------------------------

def default_records():
    return {"users": [dict(DEMO_USER)]}


def load_records(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def save_records(path, records):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".records.", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(records, f, indent=2, ensure_ascii=False)
            f.write("\n")
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def find_user(records, login):
    wanted = login.casefold()
    for user in records["users"]:
        if user.get("login", "").casefold() == wanted or user.get("email", "").casefold() == wanted:
            return user
    return None


def user_by_id(records, user_id):
    for user in records["users"]:
        if str(user.get("user_id")) == str(user_id):
            return user
    return None


def public_record(user):
    return {k: v for k, v in user.items() if k != "pass"}


# --- HTTP --------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZalvoMembership/1"
    timeout = 30

    def do_GET(self):
        self._dispatch("GET")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_POST(self):
        self._dispatch("POST")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _dispatch(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        parts = urlsplit(self.path)
        query = dict(parse_qsl(parts.query, keep_blank_values=True))
        body_text = body.decode("utf-8", errors="replace")
        form = dict(parse_qsl(body_text, keep_blank_values=True)) if method == "PUT" else {}
        path = parts.path
        with _lock:
            status, payload, ctype = self._answer(method, path, query, form)
            self._log_request(method, body_text, status)
        self._send(status, payload, ctype)

    def _answer(self, method, path, query, form):
        if path in ("/amember/login", "/amember/login/"):
            page = ("<!doctype html><meta charset=utf-8><title>Recuperar contraseña</title>"
                    "<p>Servicio local de prueba: la cuenta de demostración es demo / demo.</p>")
            return 200, page.encode("utf-8"), "text/html; charset=utf-8"
        if not path.startswith(API_PREFIX):
            return error(404, "Not found")
        if os.path.exists(unavailable_flag(self.server.records_path)):
            return error(503, "Service Unavailable")
        key = query.get("_key", form.get("_key"))
        if key != API_KEY:
            # aMember refuses a missing or unknown key with an error object and status 200.
            return json_answer(200, {"ok": False, "error": True, "code": CODE_INPUT,
                                     "msg": "API Error 10002 - [_key] is not found or disabled"})
        route = path[len(API_PREFIX):].rstrip("/")
        records = load_records(self.server.records_path)
        if route == "check-access/by-login-pass":
            if method != "GET":
                return error(405, "Method not allowed")
            return json_answer(200, check_access(records, query.get("login", ""), query.get("pass", "")))
        if route == "users":
            if method != "GET":
                return error(405, "Method not allowed")
            return json_answer(200, list_users(records, query))
        if route.startswith("users/"):
            user = user_by_id(records, route[len("users/"):])
            if user is None:
                return error(404, "Record not found")
            if method == "GET":
                return json_answer(200, public_record(user))
            if method == "PUT":
                for field, value in form.items():
                    if field not in ("_key", "user_id"):
                        user[field] = value
                save_records(self.server.records_path, records)
                return json_answer(200, public_record(user))
            return error(405, "Method not allowed")
        return error(404, "Unknown API method")

    def _log_request(self, method, body, status):
        entry = {
            "time": datetime.datetime.now().isoformat(timespec="milliseconds"),
            "method": method,
            "path": self.path,
            "body": body,
            "status": status,
        }
        with open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def _send(self, status, payload, ctype):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def unavailable_flag(records_path):
    """While this file exists beside the records, the API answers 503."""
    return os.path.join(os.path.dirname(os.path.abspath(records_path)), "membership-unavailable")


def json_answer(status, obj):
    return status, json.dumps(obj, ensure_ascii=False).encode("utf-8"), "application/json"


def error(status, message):
    return json_answer(status, {"ok": False, "error": True, "msg": message})


def check_access(records, login, password):
    if not login or not password:
        return {"ok": False, "code": CODE_INPUT, "msg": "Login and password are required"}
    user = find_user(records, login)
    if user is None:
        return {"ok": False, "code": CODE_UNKNOWN_LOGIN, "msg": "The user name or e-mail is not registered"}
    if user.get("pass") != password:
        return {"ok": False, "code": CODE_WRONG_PASSWORD, "msg": "The password is wrong"}
    name = " ".join(p for p in (user.get("name_f", ""), user.get("name_l", "")) if p)
    return {"ok": True, "user_id": user["user_id"], "login": user.get("login", ""),
            "name": name, "email": user.get("email", ""), "access": {}}


def list_users(records, query):
    filters = {k[len("_filter["):-1]: v for k, v in query.items()
               if k.startswith("_filter[") and k.endswith("]")}
    found = [u for u in records["users"]
             if all(str(u.get(field, "")) == value for field, value in filters.items())]
    answer = {str(i): public_record(u) for i, u in enumerate(found)}
    answer["_total"] = len(found)
    return answer


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, records_path, log_path):
        super().__init__(address, Handler)
        self.context = context
        self.records_path = records_path
        self.log_path = log_path

    def finish_request(self, request, client_address):
        # The handshake runs here, on the connection's own thread, so a client
        # that stalls or refuses the certificate never blocks the listener.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write(f"TLS handshake with {client_address[0]} failed: {e}\n")
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


def serve(args):
    if not os.path.exists(args.records):
        save_records(args.records, default_records())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), context, args.records, args.log)
    # Written only once the port is bound: its presence means the service listens.
    with open(args.pid_file, "w") as f:
        f.write(f"{os.getpid()}\n")
    sys.stderr.write(f"membership service on https://{args.host}:{args.port} (pid {os.getpid()})\n")
    sys.stderr.flush()
    server.serve_forever()


# --- admin -------------------------------------------------------------------

def admin(args):
    if args.command == "init":
        if not os.path.exists(args.records):
            save_records(args.records, default_records())
        return 0
    if args.command == "reset":
        save_records(args.records, default_records())
        return 0
    if args.command == "unavailable":
        flag = unavailable_flag(args.records)
        if args.state == "on":
            open(flag, "w").close()
        elif os.path.exists(flag):
            os.unlink(flag)
        return 0
    if args.command == "add-user":
        records = load_records(args.records) if os.path.exists(args.records) \
            else default_records()
        if find_user(records, args.login) is not None:
            sys.stderr.write(f"{args.login!r} is already in {args.records}\n")
            return 1
        user_id = max((int(u["user_id"]) for u in records["users"]), default=0) + 1
        records["users"].append(dict(DEMO_USER, user_id=user_id, login=args.login,
                                     email=f"user{user_id}@zalvo.example",
                                     name_f=args.login, **{"pass": args.password}))
        save_records(args.records, records)
        return 0
    records = load_records(args.records)
    user = find_user(records, args.login)
    if user is None:
        sys.stderr.write(f"no user {args.login!r} in {args.records}\n")
        return 1
    if args.command == "get":
        print(json.dumps(public_record(user), ensure_ascii=False))
        return 0
    if args.version == "none":
        user.pop("version", None)
    elif args.version.isdigit():
        user["version"] = args.version
    else:
        sys.stderr.write("version must be a decimal number or 'none'\n")
        return 2
    save_records(args.records, records)
    return 0


def main():
    parser = argparse.ArgumentParser(description="Membership service stand-in")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--records", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--pid-file", required=True)
    for name in ("init", "reset"):
        sub.add_parser(name).add_argument("--records", required=True)
    p = sub.add_parser("unavailable")
    p.add_argument("--records", required=True)
    p.add_argument("state", choices=("on", "off"))
    p = sub.add_parser("get")
    p.add_argument("--records", required=True)
    p.add_argument("login")
    p = sub.add_parser("add-user")
    p.add_argument("--records", required=True)
    p.add_argument("login")
    p.add_argument("password")
    p = sub.add_parser("set-version")
    p.add_argument("--records", required=True)
    p.add_argument("login")
    p.add_argument("version")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
        return 0
    return admin(args)


if __name__ == "__main__":
    sys.exit(main())
