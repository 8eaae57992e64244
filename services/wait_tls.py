#!/usr/bin/python3
"""Waits until every named service is up on 127.0.0.1.

  wait_tls.py --timeout SECONDS NAME:PID:PORT:CAFILE:PIDFILE ...

A service is up once it has written PID to PIDFILE (both services do so only
after binding their port, so the answer cannot come from someone else's
listener) and completes a TLS handshake verified with CAFILE. Only the
handshake is made, no HTTP request, so the services' request logs stay clean.
Fails at once when a service's process has ended.
"""

import argparse
import os
import socket
import ssl
import sys
import time

HOST = "127.0.0.1"


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def written_pid(pidfile):
    try:
        with open(pidfile) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def handshake(port, cafile):
    context = ssl.create_default_context(cafile=cafile)
    with socket.create_connection((HOST, port), timeout=2) as sock:
        with context.wrap_socket(sock, server_hostname=HOST):
            return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("services", nargs="+")
    args = parser.parse_args()
    pending = {}
    for entry in args.services:
        name, pid, port, cafile, pidfile = entry.split(":", 4)
        pending[name] = (int(pid), int(port), cafile, pidfile)
    deadline = time.monotonic() + args.timeout
    last_error = {}
    while pending:
        for name, (pid, port, cafile, pidfile) in list(pending.items()):
            if not alive(pid):
                sys.stderr.write(f"{name}: the process ended while starting\n")
                return 1
            try:
                if written_pid(pidfile) != pid:
                    last_error[name] = "no pid file yet"
                    continue
                handshake(port, cafile)
                del pending[name]
            except (OSError, ssl.SSLError) as e:
                last_error[name] = e
        if not pending:
            break
        if time.monotonic() > deadline:
            for name in pending:
                sys.stderr.write(f"{name}: no TLS answer within {args.timeout:g} s ({last_error.get(name)})\n")
            return 1
        time.sleep(0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
