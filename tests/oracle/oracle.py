#!/usr/bin/env python3
"""The C library as the oracle of the sandbox's reading of /etc/nsswitch.conf.

For each nsswitch.conf of a table of edge cases and of a few thousand made from real
distributions' hosts lines by repeatable random mutations, it binds the file over /etc/nsswitch.conf
in a mount namespace of the case's own, with a hosts file and a resolv.conf of its own
(the nameserver 127.0.0.1, where nothing listens), and runs there:

  - ask (ask.c), in a network namespace that no other running case shares, loopback up:
    gethostbyname and gethostbyaddr through the C library itself, with the stand-in
    modules (nss_oracle.c, one built under each source name below) found through
    LD_LIBRARY_PATH, once for each list of statuses they are to answer with, so that the
    action lists are walked; the stand-ins write down that they were asked, and ask sees
    files in the answer and dns in a query sent to the nameserver. The edge cases and a
    tenth of the others run again with the stand-ins where the loader finds them without
    LD_LIBRARY_PATH: named by its cache, and laid over its default folder, its
    glibc-hwcaps subfolder and its tls subfolder (make_places);
  - reach_dump (reach_dump.cpp, linked with the release build's sandbox libraries): the
    hosts line as the sandbox reads it and the three flags of its decision, in the same
    environment.

Every source the C library asks must be one that the decision counts, and the decision
must leave in reach what that source needs (it may count more than the C library asks);
where the C library refuses the whole file (it then asks nothing), the decision must not
take a hosts line from it either. Each difference is printed with the file that shows it;
any fails the run. So does a place where the loader looks whose stand-ins no run asked,
or one where it no longer looks whose stand-ins some run asked.

With --suite, the same again with another Debian release's C library: in a minimal root
of that release that mmdebstrap makes while the machine's pass runs, the same programs
and stand-ins (built here: the C library keeps its older symbols) copied into it, each
case chrooted there with the root's loader, cache and folders, on the edge cases and the
first ORACLE_ROOT_GENERATED (500) generated files. Its closing count goes by its own name
(oracle-13 for trixie); what that C library did where the machine's did otherwise on the
same file is said, not judged.

  oracle.py [--suite SUITE] RELEASE_BUILD OUT
      builds into OUT (ask, reach_dump, modules/) from the release build's libsandbox.a and
      libsandbox_sources.a, runs every case, writes OUT/differences.txt; with SUITE
      (trixie, bookworm) also OUT/differences-oracle-13.txt, OUT/mmdebstrap-SUITE.log and
      OUT/oracle-13-against-the-machine.txt, the runs whose logs the two C libraries wrote
      differently

ORACLE_RANDOM (a number), ORACLE_GENERATED (3000) and ORACLE_JOBS (the processors) set
where the random mutations start, the number of generated files and how many processes run at once. Run as root (the
namespaces and the bind mounts); elsewhere it says it skipped. Its scratch folder, the
root among it, is made under TMPDIR and removed at the end, also when it is stopped.
"""
import argparse
import ctypes
import difflib
import fcntl
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

UNIX, TCP, ANY_FILE, NETLINK = "unix socket", "TCP to another port", "any file", "netlink"
# What each source needs of the machine, as the sandbox's promise reads: the C library's
# own need nothing; myhostname asks the kernel over netlink; the others talk to a service
# over a unix socket (avahi-daemon, systemd-resolved, machined through the bus, sssd,
# winbindd, nslcd), the older ldap module over TCP to the directory; a source not known
# may do anything.
NEEDS = {
    "files": set(), "dns": set(),
    "myhostname": {NETLINK},
    "mdns": {UNIX}, "mdns4": {UNIX}, "mdns6": {UNIX},
    "mdns_minimal": {UNIX}, "mdns4_minimal": {UNIX}, "mdns6_minimal": {UNIX},
    "resolve": {UNIX}, "mymachines": {UNIX}, "sss": {UNIX}, "wins": {UNIX},
    "ldap": {UNIX, TCP},
    "oracleunknown": {UNIX, TCP, ANY_FILE, NETLINK}, "extrausers": {UNIX, TCP, ANY_FILE, NETLINK},
}
BUILT_IN = ("files", "dns")
STANDINS = [name for name in NEEDS if name not in BUILT_IN]
STATUSES = ("NOTFOUND", "UNAVAIL", "TRYAGAIN", "SUCCESS")

# The Debian releases whose C library a pass in a throwaway root of theirs compares
# (--suite), with the name its closing count goes by.
SUITES = {"bookworm": ("Debian 12", "oracle-12"), "trixie": ("Debian 13", "oracle-13")}

# The hosts lines that distributions install.
DISTRIBUTIONS = [
    ("debian-12", "files dns"),
    ("debian-13", "files myhostname mymachines resolve [!UNAVAIL=return] dns"),
    ("ubuntu", "files mdns4_minimal [NOTFOUND=return] dns"),
    ("fedora", "files myhostname resolve [!UNAVAIL=return] dns"),
    ("authselect",
     "files myhostname mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns"),
    ("arch", "mymachines resolve [!UNAVAIL=return] files myhostname dns"),
]
# Action lists the C library takes, and lists it refuses (which fail the whole file).
ACTIONS_TAKEN = [
    "[NOTFOUND=return]", "[!UNAVAIL=return]", "[notfound=RETURN]", "[NotFound=Return]",
    "[ NOTFOUND = return ]", "[SUCCESS=merge]", "[!SUCCESS=return]", "[SUCCESS=continue]",
    "[Success=Merge]", "[TRYAGAIN=return]", "[tryagain=continue]", "[!TRYAGAIN=return]",
    "[UNAVAIL=return NOTFOUND=return]", "[!NOTFOUND=continue]", "[UNAVAIL=continue]",
    "[NOTFOUND=return\tUNAVAIL=continue]", "[!UNAVAIL=RETURN]", "[SUCCESS=return]",
]
ACTIONS_REFUSED = [
    "[FOO=return]", "[NOTFOUND=]", "[NOTFOUND=return", "[=return]", "[NOTFOUND]", "[]",
    "[!]", "[RETURN=NOTFOUND]", "[SUCCES=return]", "[NOTFOUND==return]", "[NOTFOUND=stop]",
    "[NOTFOUND=return UNAVAIL]", "[NOTFOUND=return!UNAVAIL=return]", "[!!UNAVAIL=return]",
    "[ ]",
]
# The other lines of Debian's file.
OTHER_LINES = [
    "passwd:         files", "group:          files", "shadow:         files",
    "gshadow:        files", "networks:       files", "services:       db files",
    "ethers:         db files", "rpc:            db files", "netgroup:       nis",
]
# The databases the C library knows but hosts, and protocols, which ask.c's check of the
# configuration looks up through its default; then names that are no database's.
DATABASES = [
    "aliases", "ethers", "group", "group_compat", "gshadow", "initgroups", "netgroup",
    "networks", "passwd", "passwd_compat", "publickey", "rpc", "services", "shadow",
    "shadow_compat",
]
NOT_DATABASES = ["automount", "sudoers", "bootparams", "netmasks", "hosts_compat", "Passwd"]

# The edge cases, one a row: a name and the file's bytes (None: no file at all; FOLDER:
# a folder in its place).
FOLDER = "folder"
LONG = b" " * 20000


def padded(size, last):
    """A file of `size` bytes: a comment line, then `last`."""
    return b"#" * (size - len(last) - 1) + b"\n" + last


EDGE_CASES = [
    ("last line without a newline", b"hosts: files oracleunknown"),
    ("last hosts line without a newline", b"hosts: files\nhosts: mdns4 files"),
    ("last line without a newline, after the hosts line", b"hosts: mdns4\npasswd: files"),
    ("an earlier hosts line counts when the last has no newline", b"hosts: mdns4 files\nhosts: files"),
    ("an earlier hosts line counts when the last ends in NUL", b"hosts: resolve\nhosts: files\0"),
    ("a hosts line in CR LF", b"hosts: files mdns4 dns\r\n"),
    ("CR alone between two lines", b"hosts: files\rmdns4\n"),
    ("last line ending in CR", b"hosts: files resolve\r"),
    ("a NUL within the hosts line", b"hosts: files\0 oracleunknown\n"),
    ("a NUL before the list", b"hosts:\0 mdns4\n"),
    ("a NUL at the line's start", b"\0hosts: mdns4\n"),
    ("a NUL as the last line", b"hosts: files mdns4\n\0"),
    ("a NUL after a refused list", b"hosts: files\0 [FOO=return]\n"),
    ("a NUL inside a list", b"hosts: files [NOTFOUND=return\0] mdns4\n"),
    ("two hosts lines, the last counts", b"hosts: mdns4\nhosts: files\n"),
    ("two hosts lines, a module last", b"hosts: files\nhosts: sss files\n"),
    ("three hosts lines", b"hosts: resolve\nhosts: files\nhosts: wins dns\n"),
    ("hosts with nothing after its colon", b"hosts:\n"),
    ("hosts with blanks after its colon", b"hosts: \t \n"),
    ("hosts alone on its line", b"hosts\n"),
    ("hosts alone as the last line", b"hosts"),
    ("hosts without a colon", b"hosts files mdns4 dns\n"),
    ("hosts with two colons", b"hosts:: files mdns4\n"),
    ("hosts with a blank before its colon", b"hosts : mdns4\n"),
    ("hosts with colons among the sources", b"hosts: files:mdns4 dns\n"),
    ("Hosts capitalised", b"Hosts: mdns4\n"),
    ("HOSTS", b"HOSTS: mdns4\n"),
    ("hostsx", b"hostsx: mdns4\n"),
    ("leading blanks", b"   hosts: files mdns4\n"),
    ("leading tab and tabs between", b"\thosts:\tfiles\tmdns4\tdns\n"),
    ("vertical tab and form feed as blanks", b"hosts:\vfiles\fmdns4\n"),
    ("a comment line", b"# hosts: mdns4\nhosts: files\n"),
    ("a comment line with a blank before it", b"  # hosts: mdns4\nhosts: files\n"),
    ("a comment line that looks like the hosts line", b"#hosts: mdns4\n"),
    ("a comment after the sources", b"hosts: files # mdns4\n"),
    ("a comment glued to a source", b"hosts: files#mdns4 dns\n"),
    ("a comment with a bracket after the sources", b"hosts: files # [see the manual]\n"),
    ("a comment with a list after the sources", b"hosts: files # [NOTFOUND=return] mdns4\n"),
    ("a comment after the sources, on another database's line", b"passwd: files # [see the manual]\nhosts: files\n"),
    ("an unknown status", b"hosts: files [FOO=return] dns\n"),
    ("an empty action", b"hosts: files [NOTFOUND=] dns\n"),
    ("an unclosed bracket", b"hosts: files [NOTFOUND=return dns\n"),
    ("an unclosed bracket at the end", b"hosts: files mdns4 [NOTFOUND=return\n"),
    ("an unknown status on passwd's line", b"passwd: files [FOO=return]\nhosts: files\n"),
    ("an empty action on passwd's line", b"passwd: files [NOTFOUND=]\nhosts: files\n"),
    ("an unclosed bracket on passwd's line", b"hosts: files\npasswd: files [NOTFOUND=return\n"),
    ("a refused list on the line of a name no database has", b"automount: files [FOO=return]\nhosts: files\n"),
    ("a refused list on a commented line", b"# passwd: files [FOO=return]\nhosts: files\n"),
    ("a refused list on a last line without a newline", b"hosts: files\npasswd: files [FOO=return]"),
    ("a refused list on an earlier hosts line", b"hosts: files [FOO=return]\nhosts: files\n"),
    ("a refused list on Passwd capitalised", b"Passwd: files [FOO=return]\nhosts: files\n"),
    ("a refused list without a source", b"passwd: [FOO=return]\nhosts: files\n"),
    ("a list without a source on the hosts line", b"hosts: [NOTFOUND=return] mdns4\n"),
    ("two lists after one source", b"hosts: files [NOTFOUND=return][UNAVAIL=return] mdns4\n"),
    ("two lists after one source, the second refused", b"hosts: files [NOTFOUND=return] [FOO=return] mdns4\n"),
    ("a list glued to its sources", b"hosts: files[NOTFOUND=continue]mdns4 dns\n"),
    ("blanks inside a list", b"hosts: mdns4 [ NOTFOUND = return ] files\n"),
    ("tabs inside a list", b"hosts: mdns4 [\tNOTFOUND\t=\treturn\t] files\n"),
    ("a list across two criteria", b"hosts: mdns4 [NOTFOUND=return UNAVAIL=return] files\n"),
    ("lowercase status and action", b"hosts: mdns4 [notfound=return] files\n"),
    ("mixed case status and action", b"hosts: mdns4 [NotFound=ReTuRn] files\n"),
    ("[!SUCCESS=return]", b"hosts: mdns4 [!SUCCESS=return] files\n"),
    ("[SUCCESS=merge]", b"hosts: mdns4 [SUCCESS=merge] resolve [SUCCESS=merge] files\n"),
    ("[SUCCESS=continue]", b"hosts: mdns4 [SUCCESS=continue] ldap\n"),
    ("[!UNAVAIL=return] as Fedora", b"hosts: resolve [!UNAVAIL=return] oracleunknown\n"),
    ("[!NOTFOUND=return]", b"hosts: sss [!NOTFOUND=return] wins\n"),
    ("[TRYAGAIN=return]", b"hosts: wins [TRYAGAIN=return] extrausers\n"),
    ("a lone bang", b"hosts: files [!] mdns4\n"),
    ("a source named with a comma", b"hosts: files mdns4,resolve\n"),
    ("sixteen sources", b"hosts: " + b" ".join([b"myhostname"] * 15 + [b"oracleunknown"]) + b"\n"),
    ("seventeen sources", b"hosts: " + b" ".join([b"myhostname"] * 16 + [b"oracleunknown"]) + b"\n"),
    ("seventeen sources, a socket's last", b"hosts: files " + b" ".join([b"dns"] * 15 + [b"mdns4"]) + b"\n"),
    ("forty sources", b"hosts: " + b" ".join([b"files", b"dns"] * 20) + b" sss\n"),
    ("an empty file", b""),
    ("a file of blank lines", b"\n\n  \n\t\n"),
    ("a file of comments", b"# hosts: mdns4\n#\n"),
    ("no file at all", None),
    ("a folder in its place", FOLDER),
    ("a long line of blanks before a source", b"hosts:" + LONG + b"mdns4\n"),
    ("a long comment line before the hosts line", b"#" + LONG + b"\nhosts: files ldap\n"),
    ("a long hosts line after the hosts line", b"hosts: files\nhosts: files" + LONG + b"wins\n"),
    ("a long line of another database", b"passwd: files" + LONG + b"[FOO=return]\nhosts: files\n"),
    ("16383 bytes with the hosts line last", padded(16383, b"hosts: files mdns4_minimal\n")),
    ("16384 bytes with the hosts line last", padded(16384, b"hosts: files mdns4_minimal\n")),
    ("a source name of 100 bytes", b"hosts: files " + b"m" * 100 + b" mdns4\n"),
    ("another database's line first, then hosts", b"networks: files\nhosts: mdns6_minimal\n"),
    ("every database's line with a source", b"".join(d.encode() + b": files\n" for d in DATABASES) + b"hosts: mdns6\n"),
]
# Every source alone between the built-in ones, and a refused list on each database's
# line and on lines of names that are not databases.
EDGE_CASES += [(f"{name} between files and dns", f"hosts: files {name} dns\n".encode())
               for name in STANDINS]
EDGE_CASES += [(f"a refused list on {name}'s line",
                f"{name}: files [FOO=return]\nhosts: files mdns4\n".encode())
               for name in DATABASES + NOT_DATABASES]


def generated_cases(start, count):
    """`count` files from the distributions' hosts lines, each changed by a few random
    mutations that `start` makes repeatable, in a Debian-like file or alone."""
    rng = random.Random(start)
    separators = [" ", " ", " ", "\t", "  ", " \t ", "\t\t"]
    keys = ["hosts:", "hosts:", "hosts:", "hosts:          ", "hosts:\t", "hosts", "hosts ",
            "Hosts:", " hosts:", "\thosts:", "hosts::", "hosts :", "hosts:\v"]
    cases = []
    for index in range(count):
        distribution, base = rng.choice(DISTRIBUTIONS)
        tokens = base.split(" ")

        def hosts_line(tokens):
            # A list glued to its source now and then; blanks of every kind between.
            out = ""
            for i, token in enumerate(tokens):
                if i > 0:
                    glued = token.startswith("[") and rng.random() < 0.15
                    out += "" if glued else rng.choice(separators)
                out += token
            return rng.choice(keys) + rng.choice(separators) + out

        for _ in range(rng.randint(1, 4)):
            mutation = rng.randrange(6)
            position = rng.randint(0, len(tokens))
            if mutation == 0:
                tokens.insert(position, rng.choice(STANDINS + list(BUILT_IN)))
            elif mutation == 1 and tokens:
                tokens[min(position, len(tokens) - 1)] = rng.choice(STANDINS)
            elif mutation == 2 and tokens:
                del tokens[min(position, len(tokens) - 1)]
            elif mutation == 3:
                actions = ACTIONS_REFUSED if rng.random() < 0.2 else ACTIONS_TAKEN
                tokens.insert(max(position, 1), rng.choice(actions))
            elif mutation == 4:
                brackets = [i for i, token in enumerate(tokens) if token.startswith("[")]
                if brackets:
                    tokens[rng.choice(brackets)] = rng.choice(ACTIONS_TAKEN)
            else:
                # A comment after the sources, which the C library reads as more sources.
                comment = rng.choice(["", " ", " see the manual ", " [NOTFOUND=return] "])
                tokens.append("#" + comment + rng.choice(STANDINS + ["dns", "[broken", ""]))
        lines = [hosts_line(tokens)]
        if rng.random() < 0.6:
            before = ["# /etc/nsswitch.conf", "#", "# Example configuration of GNU Name Service", ""]
            lines = before + OTHER_LINES[:4] + ["", lines[0]] + OTHER_LINES[4:]
        for _ in range(rng.randint(0, 3)):
            mutation = rng.randrange(6)
            position = rng.randint(0, len(lines))
            if mutation == 0:
                lines.insert(position, "#" + rng.choice([" hosts: mdns4", "", " [FOO=return]"]))
            elif mutation == 1:
                # Another hosts line, before or after: the last one counts.
                lines.insert(position, hosts_line(rng.choice(DISTRIBUTIONS)[1].split(" ")))
            elif mutation == 2:
                database = rng.choice(DATABASES + NOT_DATABASES)
                actions = ACTIONS_REFUSED if rng.random() < 0.5 else ACTIONS_TAKEN
                lines.insert(position, f"{database}: files {rng.choice(actions)} db")
            elif mutation == 3 and lines:
                line = min(position, len(lines) - 1)
                lines[line] = rng.choice([" ", "\t", "  "]) + lines[line]
            elif mutation == 4:
                lines.insert(position, rng.choice(["", " ", "\t"]))
            elif mutation == 5 and lines:
                lines.append(lines[min(position, len(lines) - 1)])
        # Each line's end: a newline, now and then CR LF, a CR alone (which joins it to
        # the next line) or a NUL before it.
        text = b""
        for line in lines:
            end = rng.choices([b"\n", b"\r\n", b"\r", b"\0\n"], [90, 5, 3, 2])[0]
            text += line.encode() + end
        roll = rng.random()
        if roll < 0.1:
            text = text[: rng.randint(0, len(text))]  # cut at any byte
        elif roll < 0.2:
            text = text.rstrip(b"\n")
        elif roll < 0.25:
            at = rng.randint(0, len(text))
            text = text[:at] + b"\0" + text[at:]
        # Two more status lists: one for each stand-in the file names, and one for the rest.
        mixed = []
        for _ in range(2):
            named = [name for name in STANDINS if name.encode() in text]
            chosen = [f"{name}={rng.choice(STATUSES)}" for name in named]
            mixed.append(",".join(chosen + [f"*={rng.choice(STATUSES)}"]))
        cases.append((f"{distribution} #{index}", text, mixed))
    return cases


# Namespaces and mounts, as unshare(1) and mount(8) make them, from the child after fork.
CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000
MS_BIND, MS_REC, MS_PRIVATE, MNT_DETACH = 4096, 16384, 1 << 18, 2
SIOCSIFFLAGS, IFF_UP, IFF_LOOPBACK, IFF_RUNNING = 0x8914, 0x1, 0x8, 0x40
libc = ctypes.CDLL(None, use_errno=True)


def check(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), what)


def network_namespaces(count):
    """`count` network namespaces with loopback up, each held by a descriptor: one for
    each process that may run at once, so that each sees only its own queries, and few
    are made. The runner itself returns to its own."""
    own = os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    made = []
    try:
        for _ in range(count):
            check(libc.unshare(CLONE_NEWNET), "unshare --net")
            made.append(os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                flags = struct.pack("16sH22x", b"lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING)
                fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, flags)
    finally:
        check(libc.setns(own, CLONE_NEWNET), "back to the runner's network namespace")
        os.close(own)
    return made


def enter_namespace(etc, conf, network, overlay, root):
    """In a child: a mount namespace of its own, `etc` bound over the root's /etc, `conf`
    over its /etc/nsswitch.conf, and `overlay` (a folder, the folder it is laid over) as an
    overlay; `network`, a network namespace's descriptor, or None; then `root` as its
    root, where it is not the machine's ("")."""
    check(libc.unshare(CLONE_NEWNS), "unshare --mount")
    check(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
    check(libc.mount(etc.encode(), f"{root}/etc".encode(), None, MS_BIND, None),
          "mount --bind over /etc")
    if conf is not None:
        check(libc.mount(conf.encode(), f"{root}/etc/nsswitch.conf".encode(), None, MS_BIND, None),
              "mount --bind over /etc/nsswitch.conf")
    if overlay is not None:
        layout, target = overlay
        check(libc.mount(b"overlay", target.encode(), b"overlay", 0,
                         f"lowerdir={layout}:{target}".encode()), f"an overlay over {target}")
    if network is not None:
        check(libc.setns(network, CLONE_NEWNET), "setns to a network namespace")
    if root:
        os.chroot(root)
        os.chdir("/")


STOPPING = {signal.SIGTERM, signal.SIGINT}


def spawn(argv, env, output, *namespace, noted=None):
    """Starts argv in the namespaces, its standard output and error into `output`. The
    signals that stop the runner are held until `noted(pid)` has noted the child, so that
    a stop finds every child to end; the child takes them as their default, so that it
    ends at once when stopped too."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    try:
        pid = os.fork()
        if pid == 0:
            try:
                for number in STOPPING:
                    signal.signal(number, signal.SIG_DFL)
                signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)
                fd = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(fd, 1)
                os.dup2(fd, 2)
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                enter_namespace(*namespace)
                os.execve(argv[0], argv, env)
            except BaseException as error:  # whatever it was, the child says so and ends
                os.write(2, f"oracle: {argv[0]}: {error}\n".encode())
            os._exit(127)
        if noted is not None:
            noted(pid)
        return pid
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)


def build(release, out):
    """ask, reach_dump and the stand-ins, compiled side by side; reach_dump with the headers
    of the tree the release build was made from, so that its types are the libraries'."""
    modules = os.path.join(out, "modules")
    os.makedirs(modules, exist_ok=True)
    with open(os.path.join(release, "CMakeCache.txt")) as f:
        tree = next(line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_HOME_DIRECTORY:"))
    flags = ["-O2", "-Wall", "-Wextra", "-Werror"]
    commands = [
        ["cc", *flags, "-o", os.path.join(out, "ask"), os.path.join(HERE, "ask.c")],
        ["c++", "-std=c++17", *flags, "-I", tree, "-o", os.path.join(out, "reach_dump"),
         os.path.join(HERE, "reach_dump.cpp"), os.path.join(release, "libsandbox.a"),
         os.path.join(release, "libsandbox_sources.a")],
    ]
    for name in STANDINS:
        commands.append(["cc", *flags, "-I", tree, "-shared", "-fPIC", f"-Wl,-soname,libnss_{name}.so.2",
                         f"-DORACLE_MODULE={name}", "-o", os.path.join(modules, f"libnss_{name}.so.2"),
                         os.path.join(HERE, "nss_oracle.c")])
    pids = {os.spawnvp(os.P_NOWAIT, command[0], command): command for command in commands}
    failed = False
    while pids:
        pid, status = os.wait()
        command = pids.pop(pid, None)
        if command is not None and os.waitstatus_to_exitcode(status) != 0:
            print("oracle: the build failed:", " ".join(command), flush=True)
            failed = True
    if failed:
        sys.exit(1)
    return modules


def make_etc(scratch, conf, cache):
    """A folder to bind over /etc: the files the lookups read (the loader's cache, the
    protocols the configuration's check asks for, this machine's, since a minimal root
    has none, a hosts file and a resolv.conf of the oracle's own) and, as `conf` says, an
    empty nsswitch.conf to bind the case's over, a folder in its place, or none."""
    etc = tempfile.mkdtemp(prefix=f"etc-{conf}-", dir=scratch)
    if os.path.exists(cache):
        shutil.copy(cache, os.path.join(etc, "ld.so.cache"))
    if os.path.exists("/etc/protocols"):
        shutil.copy("/etc/protocols", etc)
    with open(os.path.join(etc, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n192.0.2.1 listed.oracle.test\n")
    with open(os.path.join(etc, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    if conf == "file":
        open(os.path.join(etc, "nsswitch.conf"), "w").close()
    elif conf == FOLDER:
        os.mkdir(os.path.join(etc, "nsswitch.conf"))
    return etc


def make_places(scratch, modules, root):
    """Where the loader is to find the stand-ins, each as (name, the environment's
    LD_LIBRARY_PATH or None, the loader's cache, an overlay or None, the last version of
    the C library that looks there or None): through LD_LIBRARY_PATH; through a cache
    that names their folder, written by the root's own ldconfig; laid over the loader's
    default folder, in it, in its glibc-hwcaps subfolder and in the older scheme's tls
    subfolder, which glibc 2.37 no longer reads. The folders are the root's, `scratch`
    and `modules` inside it, and the paths that the programs are given are as they see
    them there (inside(root, path))."""
    system_cache = f"{root}/etc/ld.so.cache"
    places = [("LD_LIBRARY_PATH", inside(root, modules), system_cache, None, None)]
    conf = os.path.join(scratch, "ld.so.conf")
    with open(conf, "w") as f:
        f.write(inside(root, modules) + "\n")
    cache = os.path.join(scratch, "ld.so.cache")
    ldconfig = [shutil.which("ldconfig") or "/sbin/ldconfig"] if not root else ["chroot", root, "/sbin/ldconfig"]
    if subprocess.run([*ldconfig, "-X", "-C", inside(root, cache), "-f", inside(root, conf)]).returncode == 0:
        places.append(("the loader's cache", None, cache, None, None))
    multiarch = subprocess.run(["cc", "-print-multiarch"], capture_output=True, text=True).stdout.strip()
    default = f"/usr/lib/{multiarch}" if multiarch else "/usr/lib"
    hwcaps = {"x86_64": "x86-64-v2", "ppc64le": "power9", "s390x": "z13"}.get(os.uname().machine)
    for name, subfolder, until in (("the loader's default folder", "", None),
                                   ("its glibc-hwcaps subfolder", f"glibc-hwcaps/{hwcaps}" if hwcaps else None, None),
                                   ("its tls subfolder", "tls", (2, 36))):
        if subfolder is None or not os.path.isdir(root + default):
            continue
        layout = tempfile.mkdtemp(prefix="layout-", dir=scratch)
        os.makedirs(os.path.join(layout, subfolder), exist_ok=True)
        for module in os.listdir(modules):
            shutil.copy(os.path.join(modules, module), os.path.join(layout, subfolder))
        places.append((f"{name} ({os.path.join(default, subfolder) if subfolder else default})", None,
                       system_cache, (layout, root + default), until))
    return places


def inside(root, path):
    """`path`, a path on this machine beneath `root`, as a program chrooted there sees it."""
    return "/" + os.path.relpath(path, root) if root else path


def read_ask(path):
    """What the C library did: its version (major, minor), whether it took the
    configuration, each source it asked with the lookups that asked it, and the whole
    log but the version, to hold against another C library's."""
    version, config, asked, lookup, kept = None, None, {}, None, []
    with open(path, "rb") as f:
        for line in f.read().decode(errors="replace").splitlines():
            word, _, rest = line.partition(" ")
            if word == "libc":
                numbers = re.match(r"(\d+)\.(\d+)", rest)
                version = (int(numbers[1]), int(numbers[2])) if numbers else None
                continue
            kept.append(line)
            if word == "config":
                config = rest
            elif word == "lookup":
                lookup = rest
            elif word == "asked":
                asked.setdefault(rest, [])
                if lookup not in asked[rest]:
                    asked[rest].append(lookup)
    return version, config, asked, "\n".join(kept)


def read_dump(path):
    """What the sandbox decided: whether it took a hosts line, its sources with their
    needs, and the four flags."""
    decision = {"understood": None, "sources": []}
    with open(path, "rb") as f:
        for line in f.read().decode(errors="replace").splitlines():
            word, _, rest = line.partition(" ")
            if word == "source":
                name, _, needs = rest.partition(" ")
                decision["sources"].append((name, needs))
            elif word in ("understood", "restrict_reads", "unix_sockets", "other_tcp_ports",
                          "netlink"):
                decision[word] = rest == "yes"
    return decision


# The kinds of difference, by which they are grouped.
TAKES_REFUSED = "takes a hosts line from a file the C library refuses"
NOT_COUNTED = "does not count a source the C library asks"
SOCKET_REFUSED = "refuses unix sockets to a source the C library asks"
PORT_REFUSED = "refuses TCP to other ports to a source the C library asks"
READS_RESTRICTED = "restricts reading for a source the C library asks, which may read any file"
NETLINK_REFUSED = "refuses netlink to a source the C library asks"
UNFINISHED = "did not finish"


def differences(config, asked, decision):
    """How the decision differs from what the C library did, as (kind, reason); none where
    it holds."""
    if config not in ("loaded", "failed"):
        return [(UNFINISHED, "ask did not finish")]
    if decision["understood"] is None or "netlink" not in decision:
        return [(UNFINISHED, "reach_dump did not finish")]
    found = []
    if config == "failed" and decision["understood"]:
        found.append((TAKES_REFUSED, "the C library refuses the whole file and asks nothing, "
                                     "but the decision takes a hosts line from it"))
    counted = {name for name, _ in decision["sources"]}
    for name in asked:
        if decision["understood"] and name not in counted:
            found.append((NOT_COUNTED, f"the C library asks {name}, which the decision does not count"))
        needs = NEEDS.get(name, {UNIX, TCP, ANY_FILE, NETLINK})
        if UNIX in needs and not decision["unix_sockets"]:
            found.append((SOCKET_REFUSED, f"the C library asks {name}, which needs a unix socket, "
                                          "and unix sockets are refused"))
        if TCP in needs and not decision["other_tcp_ports"]:
            found.append((PORT_REFUSED, f"the C library asks {name}, which needs TCP to another port, "
                                        "and other ports are refused"))
        if NETLINK in needs and not decision["netlink"]:
            found.append((NETLINK_REFUSED, f"the C library asks {name}, which asks the kernel over "
                                           "netlink, and netlink sockets are refused"))
        if ANY_FILE in needs and decision["restrict_reads"]:
            found.append((READS_RESTRICTED, f"the C library asks {name}, which may read any file, "
                                            "and reading is restricted"))
    return found


def describe(name, content, config, asked, decision, reasons, limit):
    """The difference, the file escaped as a Python bytes literal (its middle left out past
    `limit` characters)."""
    shown = "(no file)" if content is None else "(a folder)" if content == FOLDER else repr(content)
    if len(shown) > limit:
        shown = shown[: limit // 2] + f" ... ({len(content)} bytes) ... " + shown[-limit // 3:]
    lines = [f"difference: {name}", f"  the file:     {shown}",
             f"  the C library: configuration {config}; asked: " +
             (", ".join(f"{source} ({'; '.join(lookups[:2])}{'; ...' if len(lookups) > 2 else ''})"
                        for source, lookups in asked.items()) or "nothing")]
    if decision["understood"]:
        sources = ", ".join(f"{source} ({needs})" for source, needs in decision["sources"]) or "no source"
        lines.append(f"  the decision:  hosts line: {sources}")
    else:
        lines.append("  the decision:  no hosts line taken (nothing known)")
    flags = ", ".join(f"{flag}={'yes' if decision.get(flag) else 'no'}"
                      for flag in ("restrict_reads", "unix_sockets", "other_tcp_ports", "netlink"))
    lines.append(f"                 {flags}")
    lines += [f"  why: {reason}" for _, reason in reasons]
    return "\n".join(lines)


def start_root(suite, root, log):
    """mmdebstrap making a minimal root of `suite` at `root`, in the background (its C
    library, loader and ldconfig are what the pass in it needs), its output in `log`."""
    with open(log, "w") as f:
        return subprocess.Popen(["mmdebstrap", "--quiet", "--variant=apt", suite, root],
                                stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)


def remove(folder):
    """Removes `folder`, after unmounting whatever is still mounted beneath it (by a root's
    maker stopped half-way), the deepest first, so that removing it never reaches into the
    machine's files."""
    mounts = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = re.sub(r"\\([0-7]{3})", lambda octal: chr(int(octal[1], 8)), line.split()[4])
            if point.startswith(folder + "/"):
                mounts.append(point)
    for point in sorted(mounts, reverse=True):
        libc.umount2(point.encode(), MNT_DETACH)
    subprocess.run(["rm", "-rf", "--one-file-system", folder])


def run_cases(cases, elsewhere, places, root, work, programs, jobs, free, running):
    """Runs ask and reach_dump on every case with the stand-ins in LD_LIBRARY_PATH, and
    on the first `elsewhere` cases in every other place, chrooted into `root` where it is
    not the machine's; the case folders are made in `work`, beneath the root. Returns
    each run as (its name, the file, its folder, its place)."""
    ask, dump = programs
    uniform = [f"*={status}" for status in STATUSES]
    runs, queue = [], []
    for place, library_path, cache, overlay, _ in places:
        etcs = {kind: make_etc(work, kind, cache) for kind in ("file", "none", FOLDER)}
        for name, content, mixed in cases[: None if library_path else elsewhere]:
            folder = os.path.join(work, str(len(runs)))
            os.mkdir(folder)
            conf = None
            if isinstance(content, bytes):
                conf = os.path.join(folder, "nsswitch.conf")
                with open(conf, "wb") as f:
                    f.write(content)
            etc = etcs["file" if conf else "none" if content is None else FOLDER]
            log = os.path.join(folder, "log")
            env = {"ORACLE_LOG": inside(root, log)}
            if library_path:
                env["LD_LIBRARY_PATH"] = library_path
            open(log, "w").close()
            queue.append(([ask, *uniform, *mixed], env, os.path.join(folder, "ask.out"), etc, conf,
                          True, overlay, root))
            queue.append(([dump], env, os.path.join(folder, "dump.out"), etc, conf, None, overlay, root))
            label = name if library_path else f"{name}, the stand-ins in {place}"
            runs.append((label, content, folder, place))
    queue.reverse()
    # Each process is a few milliseconds; one that hangs is stopped after a minute, and
    # its case fails as unfinished. ask runs in a network namespace that no other running
    # ask has.
    while queue or running:
        while queue and len(running) < jobs:
            argv, env, output, etc, conf, network, overlay, into = queue.pop()
            network = free.pop() if network else None
            spawn(argv, env, output, etc, conf, network, overlay, into,
                  noted=lambda pid, network=network: running.__setitem__(pid, (time.monotonic(), network)))
        # Its own children alone: the root's maker may be running beside them.
        ended = [pid for pid in list(running) if os.waitpid(pid, os.WNOHANG)[0] != 0]
        for pid in ended:
            _, network = running.pop(pid)
            if network is not None:
                free.append(network)
        if ended:
            continue
        for other, (since, _) in running.items():
            if time.monotonic() - since > 60:
                os.kill(other, signal.SIGKILL)
        time.sleep(0.001)
    return runs


def judge(name, runs, places, out, differences_file):
    """Holds each run's decision against what the C library did, and the places against
    where this C library's loader looks; prints the counts and every way they differ,
    then the closing line `name: N passed, 0 failed` where none does. Returns whether none
    does, the C library's version and each run's place and log by its name."""
    found, logs, versions = [], {}, {}
    not_decided = refused = 0
    with_modules = {place: 0 for place, *_ in places}
    sources_asked = set()
    for label, content, folder, place in runs:
        version, config, asked, log = read_ask(os.path.join(folder, "log"))
        logs[label] = (place, log)
        versions[version] = versions.get(version, 0) + 1
        decision = read_dump(os.path.join(folder, "dump.out"))
        if config == "loaded" and decision["understood"] is False:
            not_decided += 1
        refused += config == "failed"
        with_modules[place] += any(source not in BUILT_IN for source in asked)
        sources_asked.update(asked)
        reasons = differences(config, asked, decision)
        if reasons:
            said = ""
            for what in ("ask.out", "dump.out"):
                with open(os.path.join(folder, what), errors="replace") as f:
                    output = f.read().strip()
                if output and (what == "ask.out" or reasons[0][0] == UNFINISHED):
                    said += f"\n  {what}: {output}"
            texts = [describe(label, content, config, asked, decision, reasons, limit) + said
                     for limit in (600, 10**9)]
            kinds = tuple(sorted({kind for kind, _ in reasons}))
            found.append((kinds, len(content) if isinstance(content, bytes) else 0, *texts))
    version = max(versions, key=lambda v: (v is not None, versions[v]))
    shown_version = ".".join(map(str, version)) if version else "of no version said"

    with open(differences_file, "w") as f:
        f.write("\n\n".join(whole for _, _, _, whole in found) + ("\n" if found else ""))
    print(f"{name}: {len(runs)} runs with the C library {shown_version}; it refused the file in {refused}, "
          f"and asked {len(sources_asked)} sources in all ({' '.join(sorted(sources_asked))}); the "
          f"decision took no hosts line in {not_decided} runs where the C library read one")
    # Where the loader looks the stand-ins must have been asked, or the place's runs
    # compared nothing but files and dns; where it no longer looks (tls from 2.37 on),
    # they must not have been.
    misplaced = []
    for place, *_, until in places:
        count_asked = with_modules[place]
        looks = version is None or until is None or version <= until
        print(f"  the stand-ins in {place}: a module asked in {count_asked} runs"
              f"{'' if looks else f' (glibc {shown_version} does not look there)'}")
        if looks and count_asked == 0:
            misplaced.append(f"{name}: the stand-ins in {place} were asked in no run: the C library "
                             f"{shown_version} did not load them from there")
        elif not looks and count_asked:
            misplaced.append(f"{name}: the stand-ins in {place} were asked in {count_asked} runs, where "
                             f"the C library {shown_version} does not look")
    # The closing count: each edge case in each place a check, the generated files in each
    # place one run, as a fuzzing run is one.
    if not found and not misplaced:
        print(f"{name}: {(len(EDGE_CASES) + 1) * len(places)} passed, 0 failed")
        return True, version, logs
    for line in misplaced:
        print(line)
    if not found:
        return False, version, logs
    # Each kind of difference, by its shortest files.
    groups = {}
    for kinds, length, text, _ in found:
        groups.setdefault(kinds, []).append((length, text))
    print(f"{name}: {len(found)} of {len(runs)} runs differ, in {len(groups)} ways; each way by "
          f"its three shortest files below, every one in {differences_file}\n")
    # The differences that could change an answer last, nearest the log's end.
    unsafe = {SOCKET_REFUSED, PORT_REFUSED, READS_RESTRICTED, NETLINK_REFUSED, UNFINISHED}
    for kinds, shown in sorted(groups.items(),
                               key=lambda group: (bool(unsafe & set(group[0])), len(group[1]))):
        print(f"== {len(shown)} runs where the decision {'; '.join(kinds)}")
        for _, text in sorted(shown)[:3]:
            print(text)
        print()
    print(f"{name}: {len(found)} of {len(runs)} runs differ")
    return False, version, logs


def compare_libraries(name, runs, places, machine_logs, machine_version, report):
    """What the root's C library did in `runs` against what the machine's did with the same
    files, place by place: whether the logs (each lookup, the sources it asked, in order,
    and its answer) are the same; each that differs written to `report`, with the file.
    Said, not judged: the sandbox answers to each C library alone."""
    logs, files, version = {}, {}, None
    for label, content, folder, place in runs:
        version, _, _, log = read_ask(os.path.join(folder, "log"))
        logs[label], files[label] = (place, log), content
    shown = [".".join(map(str, v)) if v else "?" for v in (version, machine_version)]
    print(f"{name}: the C library {shown[0]} against the machine's {shown[1]}, on the same files "
          f"(those that differ in {report}):")
    written = []
    for place, *_ in places:
        labels = [label for label, (where, _) in logs.items() if where == place and label in machine_logs]
        differ = [label for label in labels if logs[label] != machine_logs[label]]
        cases = [label.split(", the stand-ins in ")[0] for label in differ]
        print(f"  the stand-ins in {place}: the same in {len(labels) - len(differ)} of {len(labels)} runs"
              + (f"; not in {'; '.join(cases[:3])}{'; ...' if len(cases) > 3 else ''}" if differ else ""))
        for label in differ:
            content = files[label]
            shown_file = "(no file)" if content is None else "(a folder)" if content == FOLDER else repr(content)
            diff = difflib.unified_diff(machine_logs[label][1].splitlines(), logs[label][1].splitlines(),
                                        f"the C library {shown[1]}", f"the C library {shown[0]}", lineterm="")
            written.append(f"{label}\n  the file: {shown_file}\n" + "\n".join(diff))
    with open(report, "w") as f:
        f.write("\n\n".join(written) + ("\n" if written else ""))


def main():
    parser = argparse.ArgumentParser(usage="oracle.py [--suite SUITE] RELEASE_BUILD OUT")
    parser.add_argument("--suite", choices=sorted(SUITES))
    parser.add_argument("release")
    parser.add_argument("out")
    arguments = parser.parse_args()
    release, out = os.path.abspath(arguments.release), os.path.abspath(arguments.out)
    passes = ["oracle"] + ([SUITES[arguments.suite][1]] if arguments.suite else [])
    if os.geteuid() != 0:
        for name in passes:
            print(f"skipped: {name}: needs root, for its mount and network namespaces")
        return 0
    start = int(os.environ.get("ORACLE_RANDOM", "20270102"))
    count = int(os.environ.get("ORACLE_GENERATED", "3000"))
    root_count = int(os.environ.get("ORACLE_ROOT_GENERATED", "500"))
    jobs = int(os.environ.get("ORACLE_JOBS", str(os.cpu_count() or 4)))

    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="oracle-")
    running = {}  # pid: when it started, its network namespace
    maker = None  # mmdebstrap, while it makes the root

    def stop(*_):
        raise SystemExit(143)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        if arguments.suite:
            # Made while the machine's pass runs.
            root = os.path.join(scratch, arguments.suite)
            root_log = os.path.join(out, f"mmdebstrap-{arguments.suite}.log")
            os.makedirs(out, exist_ok=True)
            maker = start_root(arguments.suite, root, root_log)
        modules = build(release, out)
        programs = (os.path.join(out, "ask"), os.path.join(out, "reach_dump"))
        cases = [(name, content, []) for name, content in EDGE_CASES] + generated_cases(start, count)
        # Every file with the stand-ins in LD_LIBRARY_PATH; the edge cases and the first
        # tenth of the generated files with the stand-ins in each other place too.
        elsewhere = len(EDGE_CASES) + count // 10
        places = make_places(scratch, modules, "")
        # Can this machine make the namespaces at all?
        try:
            free = network_namespaces(jobs)
            etc = make_etc(scratch, "file", "/etc/ld.so.cache")
            probe = spawn(["/bin/true"], {}, os.path.join(scratch, "probe"), etc, None, free[0],
                          places[-1][3], "")
            if os.waitstatus_to_exitcode(os.waitpid(probe, 0)[1]) != 0:
                with open(os.path.join(scratch, "probe")) as f:
                    raise OSError(f.read().strip())
        except OSError as error:
            for name in passes:
                print(f"skipped: {name}: no namespaces here ({error})")
            return 0

        runs = run_cases(cases, elsewhere, places, "", scratch, programs, jobs, free, running)
        print(f"oracle: {len(cases)} files ({len(EDGE_CASES)} edge cases, {count} generated from "
              f"ORACLE_RANDOM={start}), {len(runs)} runs in {time.monotonic() - started:.1f} s")
        passed, machine_version, machine_logs = judge("oracle", runs, places, out,
                                                      os.path.join(out, "differences.txt"))
        if not arguments.suite:
            return 0 if passed else 1

        # The same in the root: the programs and the stand-ins built here, copied into it,
        # the case folders made there, each case chrooted into it.
        release_name, name = SUITES[arguments.suite]
        waited = time.monotonic()
        if maker.wait() != 0:
            with open(root_log, errors="replace") as f:
                print(f.read()[-4000:], end="")
            print(f"{name}: mmdebstrap could not make the {release_name} root (its log: {root_log})")
            return 1
        maker = None
        print(f"{name}: the {release_name} root ready {time.monotonic() - started:.1f} s after the start, "
              f"{time.monotonic() - waited:.1f} s of them waited for after the machine's pass")
        started = time.monotonic()
        work = os.path.join(root, "oracle")
        shutil.copytree(modules, os.path.join(work, "modules"))
        for program in programs:
            shutil.copy(program, work)
        root_cases = cases[: len(EDGE_CASES)] + generated_cases(start, root_count)
        root_places = make_places(work, os.path.join(work, "modules"), root)
        root_programs = tuple(inside(root, os.path.join(work, os.path.basename(p))) for p in programs)
        runs = run_cases(root_cases, len(EDGE_CASES) + root_count // 10, root_places, root, work,
                         root_programs, jobs, free, running)
        print(f"{name}: in the {release_name} root, {len(root_cases)} files ({len(EDGE_CASES)} edge cases, "
              f"the first {root_count} generated), {len(runs)} runs in {time.monotonic() - started:.1f} s")
        compare_libraries(name, runs, root_places, machine_logs, machine_version,
                          os.path.join(out, f"{name}-against-the-machine.txt"))
        root_passed, *_ = judge(name, runs, root_places, out, os.path.join(out, f"differences-{name}.txt"))
        if not passed:
            print("oracle: the machine's C library shows differences, above")
        return 0 if passed and root_passed else 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        if maker is not None and maker.poll() is None:
            maker.terminate()
            maker.wait()
        # A child stopped between its end and its removal from `running` is gone already.
        for pid in running:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        remove(scratch)


if __name__ == "__main__":
    sys.exit(main())
