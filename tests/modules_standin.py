#!/usr/bin/env python3
"""Stand-ins for two name-service daemons that cannot run in the modules stage's root
(tests/modules.sh): each listens on its daemon's unix socket there and speaks just enough
of its protocol to answer one name with an address of the tests' own, so that the module
goes its whole way (connect, ask, read the answer) under the sandbox.

  modules_standin.py avahi PATH NAME ADDRESS     avahi-daemon's simple protocol, as
                                                 libnss-mdns asks it
  modules_standin.py resolved PATH NAME ADDRESS  systemd-resolved's varlink interface
                                                 (io.systemd.Resolve), as libnss-resolve
                                                 asks it

It serves until it is stopped (SIGTERM), at most a minute, and removes its socket.
"""
import json
import os
import signal
import socket
import sys
import threading


def avahi(connection, name, address):
    request = connection.makefile("rb").readline().decode().split()
    if request[:1] == ["RESOLVE-HOSTNAME-IPV4"] and request[1:2] == [name]:
        connection.sendall(f"+ 1 0 {name} {address}\n".encode())
    else:
        connection.sendall(b"-15 Timeout reached\n")


def resolved(connection, name, address):
    data = b""
    while True:
        chunk = connection.recv(4096)
        if not chunk:
            return
        data += chunk
        while b"\0" in data:
            message, data = data.split(b"\0", 1)
            call = json.loads(message)
            parameters = call.get("parameters", {})
            if call.get("method") == "io.systemd.Resolve.ResolveHostname" and \
                    parameters.get("name") == name:
                reply = {"parameters": {
                    "addresses": [{"ifindex": 1, "family": socket.AF_INET,
                                   "address": [int(b) for b in address.split(".")]}],
                    "name": name, "flags": 0}}
            else:
                reply = {"error": "io.systemd.Resolve.NoSuchResourceRecord", "parameters": {}}
            connection.sendall(json.dumps(reply).encode() + b"\0")


def main():
    kind, path, name, address = sys.argv[1:5]
    serve = {"avahi": avahi, "resolved": resolved}[kind]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    listener.listen(8)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.alarm(60)
    print("ready", flush=True)
    try:
        while True:
            connection, _ = listener.accept()
            thread = threading.Thread(target=lambda c=connection: (serve(c, name, address), c.close()))
            thread.daemon = True
            thread.start()
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
