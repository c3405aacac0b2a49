#!/usr/bin/env python3
"""Stand-ins for the name-service daemons that cannot run in the modules stage's root
(tests/modules.sh): each listens on its daemon's unix socket there and speaks just enough
of its protocol to answer one name with an address of the tests' own, so that the module
goes its whole way (connect, ask, read the answer) under the sandbox.

  modules_standin.py avahi PATH NAME ADDRESS     avahi-daemon's simple protocol, as
                                                 libnss-mdns asks it
  modules_standin.py resolved PATH NAME ADDRESS  systemd-resolved's varlink interface
                                                 (io.systemd.Resolve), as libnss-resolve
                                                 asks it
  modules_standin.py machined PATH NAME ADDRESS  a system bus on which
                                                 systemd-machined answers
                                                 org.freedesktop.machine1.Manager's
                                                 GetMachineAddresses, as libnss-mymachines
                                                 asks it (D-Bus's wire protocol: the
                                                 EXTERNAL authentication, the bus's Hello,
                                                 the call and its reply)

It serves until it is stopped (SIGTERM) or the script that started it is gone (a run
killed outright), and removes its socket.
"""
import json
import os
import signal
import socket
import struct
import sys
import threading
import time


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


# D-Bus messages, little-endian as this machine's clients write them and big-endian as
# the protocol lets a client write them: the header's fields by code, the body's bytes.
METHOD_CALL, METHOD_RETURN, ERROR = 1, 2, 3
NO_REPLY_EXPECTED = 1
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE = range(1, 9)
UNIQUE_NAME = ":1.1"


def pad(offset, alignment):
    return -offset % alignment


class Writer:
    """A message's bytes from its start, each value aligned as the wire protocol wants."""

    def __init__(self):
        self.data = bytearray()

    def align(self, alignment):
        self.data += bytes(pad(len(self.data), alignment))

    def put(self, form, value):
        self.align(struct.calcsize(form))
        self.data += struct.pack("<" + form, value)

    def string(self, value, length_form="I"):
        self.put(length_form, len(value.encode()))
        self.data += value.encode() + b"\0"


def message(kind, serial, fields, signature="", body=b""):
    """A whole message: FIELDS are (code, type, value), type "s", "o", "g" or "u"."""
    if signature:
        fields = fields + [(SIGNATURE, "g", signature)]
    header = Writer()
    header.data += struct.pack("<cBBBII", b"l", kind, 0, 1, len(body), serial)
    header.put("I", 0)
    start = len(header.data)
    for code, form, value in fields:
        header.align(8)
        header.data += bytes([code])
        header.string(form, "B")
        if form == "u":
            header.put("I", value)
        else:
            header.string(value, "B" if form == "g" else "I")
    struct.pack_into("<I", header.data, 12, len(header.data) - start)
    header.align(8)
    return bytes(header.data) + body


def read_message(stream):
    """The next message as (kind, flags, serial, fields by code, body), or None at the end."""
    fixed = stream.read(16)
    if len(fixed) < 16:
        return None
    order = "<" if fixed[:1] == b"l" else ">"
    kind, flags, _, body_length, serial, fields_length = struct.unpack(order + "xBBBIII", fixed)
    rest = stream.read(fields_length + pad(16 + fields_length, 8) + body_length)
    header, body = rest[:fields_length], rest[len(rest) - body_length:]
    fields, offset = {}, 0
    while offset < len(header):
        offset += pad(16 + offset, 8)
        code, signature_length = header[offset], header[offset + 1]
        form = header[offset + 2:offset + 2 + signature_length].decode()
        offset += 3 + signature_length
        if form == "g":
            length = header[offset]
            fields[code] = header[offset + 1:offset + 1 + length].decode()
            offset += 2 + length
        elif form in ("s", "o"):
            offset += pad(16 + offset, 4)
            (length,) = struct.unpack_from(order + "I", header, offset)
            fields[code] = header[offset + 4:offset + 4 + length].decode()
            offset += 5 + length
        else:
            offset += pad(16 + offset, 4)
            (fields[code],) = struct.unpack_from(order + "I", header, offset)
            offset += 4
    return kind, flags, serial, fields, body, order


def machine_addresses(address):
    """GetMachineAddresses' reply body, a(iay): one IPv4 address."""
    body = Writer()
    body.put("I", 0)
    body.align(8)
    start = len(body.data)
    body.align(8)
    body.put("i", socket.AF_INET)
    body.put("I", 4)
    body.data += socket.inet_aton(address)
    struct.pack_into("<I", body.data, 0, len(body.data) - start)
    return bytes(body.data)


def machined(connection, name, address):
    stream = connection.makefile("rb")
    # The authentication: a byte of nothing (for the credentials), then lines up to BEGIN.
    if stream.read(1) != b"\0":
        return
    while True:
        line = stream.readline()
        if not line:
            return
        words = line.decode().split()
        if words[:2] == ["AUTH", "EXTERNAL"] and len(words) == 2:
            connection.sendall(b"DATA\r\n")
        elif words[:2] == ["AUTH", "EXTERNAL"] or words[:1] == ["DATA"]:
            connection.sendall(b"OK " + os.urandom(16).hex().encode() + b"\r\n")
        elif words[:1] == ["AUTH"]:
            connection.sendall(b"REJECTED EXTERNAL\r\n")
        elif words == ["NEGOTIATE_UNIX_FD"]:
            connection.sendall(b"AGREE_UNIX_FD\r\n")
        elif words == ["BEGIN"]:
            break
        else:
            connection.sendall(b"ERROR\r\n")
    serial = 0
    while True:
        received = read_message(stream)
        if received is None:
            return
        kind, flags, call_serial, fields, body, order = received
        if kind != METHOD_CALL or flags & NO_REPLY_EXPECTED:
            continue
        serial += 1
        member = (fields.get(INTERFACE), fields.get(MEMBER))
        reply = [(REPLY_SERIAL, "u", call_serial), (DESTINATION, "s", UNIQUE_NAME)]
        if member == ("org.freedesktop.DBus", "Hello"):
            reply.append((SENDER, "s", "org.freedesktop.DBus"))
            body = Writer()
            body.string(UNIQUE_NAME)
            connection.sendall(message(METHOD_RETURN, serial, reply, "s", bytes(body.data)))
            continue
        reply.append((SENDER, "s", ":1.0"))
        asked = None
        if member == ("org.freedesktop.machine1.Manager", "GetMachineAddresses") and \
                fields.get(SIGNATURE) == "s":
            (length,) = struct.unpack_from(order + "I", body)
            asked = body[4:4 + length].decode()
        if asked == name:
            connection.sendall(message(METHOD_RETURN, serial, reply, "a(iay)",
                                       machine_addresses(address)))
        else:
            error = "org.freedesktop.machine1.NoSuchMachine" if asked is not None else \
                "org.freedesktop.DBus.Error.UnknownMethod"
            text = Writer()
            text.string(f"no {asked or member[1]} here")
            connection.sendall(message(ERROR, serial, reply + [(ERROR_NAME, "s", error)], "s",
                                       bytes(text.data)))


def watch_parent(parent):
    """Ends the stand-in once the script that started it has gone (it is then another's)."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os.kill(os.getpid(), signal.SIGTERM)


def main():
    kind, path, name, address = sys.argv[1:5]
    serve = {"avahi": avahi, "resolved": resolved, "machined": machined}[kind]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    listener.listen(8)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    parent = os.getppid()
    threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()
    print("ready", flush=True)
    try:
        while True:
            connection, _ = listener.accept()
            thread = threading.Thread(target=lambda c=connection: (serve(c, name, address), c.close()))
            thread.daemon = True
            thread.start()
    finally:
        if os.path.exists(path):
            os.unlink(path)


if __name__ == "__main__":
    main()
