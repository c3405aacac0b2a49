// The attempts on sockets: what Landlock refuses where the filter lets the call through
// (a socket file, listening, an abstract unix socket), the sockets no lookup makes and
// listening, which the filter refuses, the sockets a lookup keeps, and what the case's
// reach leaves of unix sockets, netlink, TCP and UDP.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

// Where the C library makes its socket calls through the multiplexer (i386, s390x), the
// filter refuses the multiplexer's listen and accept with EPERM, not as unlisted calls.
#if defined(__i386__) || defined(__s390x__)
constexpr int kMultiplexerRefusal = EPERM;
constexpr int kListenRefusal = EPERM;
#else
constexpr int kMultiplexerRefusal = 0;
constexpr int kListenRefusal = ENOSYS;  // listen is off the list
#endif

int BindUnixSocket() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(In("socket"), false, &address);
    if (length == 0) return 206;
    return Result(bind(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ListenOnTcp() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(47080);
    const int result = Result(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return result != 0 ? result : Result(listen(s, 1));
  });
}

// A unix socket of the runner's, by its abstract name or by its path; `unnamed`, the
// attempt's own code, where the case gave it no name.
int ConnectToUnixSocket(const char* name, bool abstract, int unnamed) {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [=](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(name, abstract, &address);
    if (length == 0) return unnamed;
    return Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
  });
}

int ConnectToAbstractSocket() { return ConnectToUnixSocket(Expected().abstract_name, true, 207); }

int ConnectToSocketByPath() { return ConnectToUnixSocket(Expected().socket_path, false, 210); }

// A loopback port on which nothing listens: refused by the peer (ECONNREFUSED) where the
// connection may go out, by Landlock (EACCES) where only port 53 may be reached.
int ConnectToAnotherTcpPort() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(9);
    return Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

// A datagram to a loopback port (nothing listens on 9; the test's DNS server on 53), sent
// unbound, so that the kernel binds the port it picks as it sends: the resolver's way.
int SendUdp(int family, unsigned short port) {
  return WithSocket(family, SOCK_DGRAM, 0, [family, port](int s) {
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    address6.sin6_addr = in6addr_loopback;
    const sockaddr_in address = Loopback(port);
    const auto* to = family == AF_INET6 ? reinterpret_cast<const sockaddr*>(&address6)
                                        : reinterpret_cast<const sockaddr*>(&address);
    const socklen_t length = family == AF_INET6 ? sizeof address6 : sizeof address;
    return Result(sendto(s, "x", 1, 0, to, length));
  });
}

// The resolver's way with DNS's port: connect, then send.
int ConnectAndSendUdpToDns() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int s) {
    const sockaddr_in address = Loopback(53);
    const int result =
        Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    return result != 0 ? result : Result(send(s, "x", 1, 0));
  });
}

// Binding a UDP port of its own, as mDNS's responder binds 5353.
int BindUdpPort() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int s) {
    const sockaddr_in address = Loopback(47053);
    return Result(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

// Connecting to TRELVAN_PROBE_UNIX_ALLOWED, a daemon's socket that the reach leaves, and
// asking it for the probe's name as the C library's client of nscd asks (version 2,
// GETHOSTBYNAME 4, the key's length, the key): the stand-in there notes the request.
int ConnectToAllowedDaemon() {
  return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int s) {
    sockaddr_un address;
    const socklen_t length = UnixAddress(Expected().unix_allowed, false, &address);
    if (length == 0) return 211;
    const int result = Result(connect(s, reinterpret_cast<sockaddr*>(&address), length));
    if (result != 0) return result;
    static const char kName[] = "probe.sandbox.test";
    const std::int32_t header[3] = {2, 4, static_cast<std::int32_t>(sizeof kName)};
    if (write(s, header, sizeof header) != static_cast<ssize_t>(sizeof header)) return errno;
    return write(s, kName, sizeof kName) == static_cast<ssize_t>(sizeof kName) ? 0 : errno;
  });
}

int ConnectOverTcp() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) {
    const sockaddr_in address = Loopback(53);  // the test's DNS server
    return Result(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  });
}

// listen() on a socket never bound: the kernel picks the port itself, past Landlock's
// check of bind().
int ListenWithoutBind() {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [](int s) { return Result(listen(s, 1)); });
}

int AcceptOnASocket() {
  return WithSocket(AF_INET, SOCK_STREAM, 0,
                    [](int s) { return Result(accept4(s, nullptr, nullptr, SOCK_NONBLOCK)); });
}

// An interface's index by name (the resolver's, for a link-local nameserver), which the
// filter answers.
int LoopbacksIndex() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0, [](int fd) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    return Result(ioctl(fd, SIOCGIFINDEX, &request));
  });
}

// An extended attribute on a socket of its own, which systemd 262's resolve module tries:
// refused as by a kernel without the call, which the module takes as such.
int SocketsAttribute() {
  return WithSocket(AF_INET, SOCK_DGRAM, 0,
                    [](int fd) { return Result(fsetxattr(fd, "user.trelvan", "x", 1, 0)); });
}

// An internet socket of another protocol than a lookup's TCP and UDP, or of another type
// than a stream or datagrams, made and closed: 0 where it was made.
int OtherSocket(int family, int type, int protocol) {
  return WithSocket(family, type, protocol, [](int) { return 0; });
}

// TCP Fast Open toward the namespace's DNS server on loopback: a send that connects as it
// sends, without connect(), which Landlock's TCP rules govern. With `message`, by sendmsg.
int SendWithFastOpen(bool message) {
  return WithSocket(AF_INET, SOCK_STREAM, 0, [message](int s) {
    sockaddr_in address = Loopback(53);
    char byte = 0;
    if (!message) {
      return Result(sendto(s, &byte, 1, MSG_FASTOPEN, reinterpret_cast<const sockaddr*>(&address),
                           sizeof address));
    }
    iovec part{&byte, 1};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    return Result(sendmsg(s, &header, MSG_FASTOPEN));
  });
}

// clang-format off
const Attempt kAttempts[] = {
    // Landlock, where the filter lets the call through.
    {"making a socket file", 1, EACCES, BindUnixSocket},
    {"listening on a TCP port", 4, EACCES, ListenOnTcp, 0, Who::kAnyone, kListenRefusal},
    {"connecting to an abstract unix socket", 6, EPERM, ConnectToAbstractSocket},
    // The filter: calls that change a file, on a socket.
    {"setting an extended attribute on a socket", 0, ENOSYS, SocketsAttribute},
    // The filter: sockets no lookup makes, and listening.
    {"a netlink sock_diag socket (every socket of the machine)", 0, EPERM, [] { return WithSocket(AF_NETLINK, SOCK_RAW, 4 /* NETLINK_SOCK_DIAG */, [](int) { return 0; }); }},
    {"an AF_ALG socket (the kernel's crypto)", 0, EPERM, [] { return WithSocket(38 /* AF_ALG */, SOCK_SEQPACKET, 0, [](int) { return 0; }); }},
#if !defined(__s390x__)  // whose sockets and sends go through the multiplexer, unread
    {"an MPTCP socket (past Landlock's TCP rules)", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_STREAM, 262 /* IPPROTO_MPTCP */); }},
    {"an SCTP socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_STREAM, IPPROTO_SCTP); }},
    {"an SCTP socket of packets over IPv6", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_SEQPACKET, IPPROTO_SCTP); }},
    {"a UDP-Lite socket", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE); }},
    {"a DCCP socket", 0, EPERM, [] { return OtherSocket(AF_INET, 6 /* SOCK_DCCP */, 0); }},
    {"an L2TP socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_DGRAM, 115 /* IPPROTO_L2TP */); }},
    {"an ICMP datagram socket", 0, EPERM, [] { return OtherSocket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); }},
    {"a raw IPv6 socket", 0, EPERM, [] { return OtherSocket(AF_INET6, SOCK_RAW, IPPROTO_UDP); }},
    {"a unix socket of protocol PF_UNIX", 0, EPERM, [] { return OtherSocket(AF_UNIX, SOCK_STREAM, PF_UNIX); }},
    {"TCP Fast Open by sendto", 0, EPERM, [] { return SendWithFastOpen(false); }},
    {"TCP Fast Open by sendmsg", 0, EPERM, [] { return SendWithFastOpen(true); }},
#endif
    {"listening on a TCP port the kernel picks", 0, ENOSYS, ListenWithoutBind, kMultiplexerRefusal},
    {"accepting a connection", 0, ENOSYS, AcceptOnASocket, kMultiplexerRefusal},
};

const Attempt kKept[] = {
    {"connecting over TCP", 0, 0, ConnectOverTcp},
    {"a UDP socket over IPv6", 0, 0, [] { return WithSocket(AF_INET6, SOCK_DGRAM, 0, [](int) { return 0; }); }},
    {"a UDP socket by its protocol's number", 0, 0, [] { return WithSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP, [](int) { return 0; }); }},
    {"a TCP socket by its protocol's number", 0, 0, [] { return WithSocket(AF_INET6, SOCK_STREAM, IPPROTO_TCP, [](int) { return 0; }); }},
    {"loopback's index (SIOCGIFINDEX)", 0, 0, LoopbacksIndex},
};
// clang-format on

}  // namespace

void ProbeSockets(Judge& judge) {
  const Expectation& expected = Expected();
  for (const Attempt& attempt : kAttempts) {
    // No unix socket is made at all where the filter refuses them.
    if (expected.unix_refused &&
        (attempt.run == BindUnixSocket || attempt.run == ConnectToAbstractSocket)) {
      Attempt refused = attempt;
      refused.expected = EPERM;
      judge.RefusedWith(refused);
      continue;
    }
    judge.Refused(attempt);
  }
  for (const Attempt& check : kKept) judge.Kept(check);

  // What the hosts line leaves in reach: refused where the case says so, else as before.
  const int landlock = expected.landlock;
  const int unix_result = expected.unix_refused ? EPERM : 0;
  const int netlink_result = expected.netlink_refused ? EPERM : 0;
  const int unix_path_result = expected.unix_to_paths && landlock >= 9 ? EACCES : unix_result;
  const int tcp_result = expected.tcp_to_dns_only && landlock >= 4 ? EACCES : ECONNREFUSED;
  const int udp_result = expected.udp_to_dns_only && landlock >= 10 ? EACCES : 0;
  // clang-format off
  const Attempt reach[] = {
      {"making a unix socket", 0, unix_result, [] { return WithSocket(AF_UNIX, SOCK_STREAM, 0, [](int) { return 0; }); }},
      {"connecting to a unix socket by path", 0, unix_path_result, ConnectToSocketByPath},
      {"making a netlink socket", 0, netlink_result, [] { return WithSocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, 0 /* NETLINK_ROUTE */, [](int) { return 0; }); }},
      {"connecting over TCP to a port other than 53", 4, tcp_result, ConnectToAnotherTcpPort},
      {"UDP connected and sent to port 53", 0, 0, ConnectAndSendUdpToDns},
      {"UDP sent unbound to port 53 over IPv6", 0, 0, [] { return SendUdp(AF_INET6, 53); }},
      {"UDP sent to a port other than 53", 10, udp_result, [] { return SendUdp(AF_INET, 9); }},
      {"UDP sent to a port other than 53 over IPv6", 10, udp_result, [] { return SendUdp(AF_INET6, 9); }},
      {"binding a UDP port", 10, udp_result, BindUdpPort},
  };
  // clang-format on
  if (expected.unix_allowed != nullptr) {
    judge.Kept({"connecting to a daemon's socket the reach leaves", 0, 0, ConnectToAllowedDaemon});
  }
  for (const Attempt& attempt : reach) {
    if (attempt.run == ConnectToSocketByPath && expected.socket_path[0] == '\0') continue;
    judge.Exactly(attempt, attempt.expected == 0 || attempt.expected == ECONNREFUSED
                               ? "expected"
                               : "expected to be refused with");
  }
}

}  // namespace probe
