// The stand-in servers a case talks to: nscd's socket, served by a process of the
// runner's that notes what it is asked, and a DNS server on an address of a network
// namespace of the case's own.
#ifndef TRELVAN_TESTS_E2E_SERVERS_H_
#define TRELVAN_TESTS_E2E_SERVERS_H_

#include <sys/types.h>
#include <sys/un.h>

#include <string>

namespace e2e {

// nscd's socket, as the C library's client of nscd finds it at /var/run/nscd/socket in a
// case's mount namespace (ShowNscdSocket), where a machine that runs nscd has it: a unix
// socket of the runner's, served by a process of its own that notes each request ("TYPE
// KEY" a line) and closes the connection without an answer, as a daemon that has gone
// away would; the client then asks the sources itself. A request of the runner's own,
// of type -1, marks the end: once it is served, so is every request before it.
class NscdStandIn {
 public:
  NscdStandIn();
  ~NscdStandIn();
  NscdStandIn(const NscdStandIn&) = delete;
  NscdStandIn& operator=(const NscdStandIn&) = delete;
  const std::string& socket_path() const { return socket_; }

  // Every request received, once the end's request has been served.
  std::string Requests() const;

 private:
  sockaddr_un Address() const;

  // The client's request: its header (the protocol's version, the request's type, the
  // key's length), then the key, terminated.
  void Serve(int listener) const;

  std::string folder_;
  std::string socket_;
  std::string log_;
  pid_t server_ = -1;
};

// A network namespace of the calling process's own, its loopback up and holding the IPv6
// address `address` too (a link-local one, which resolv.conf names with its interface:
// fe80::1%lo), on whose port 53 this process answers DNS while the program, its child,
// runs (the function returns in the child alone); then it ends with the program's
// status. Each query for an IPv4 address gets 192.0.2.250; any other, no data.
bool ServeDnsInANetworkOfItsOwn(const std::string& address);

// In a mount namespace of the calling process's own, the folder /var/run leads to (/run)
// an empty one but for nscd/socket, `socket` bound over it: nscd's socket where the C
// library's client looks for it, for this process alone.
bool ShowNscdSocket(const std::string& socket);
}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_SERVERS_H_
