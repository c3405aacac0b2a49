#include "tests/e2e/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/e2e/common.h"
#include "tests/e2e/mounts.h"

namespace e2e {

NscdStandIn::NscdStandIn()
    : folder_(MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "nscd")),
      socket_(folder_ + "/socket"),
      log_(folder_ + "/requests") {
  chmod(folder_.c_str(), 0755);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address();
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(socket_.c_str(), 0777) != 0 || listen(listener, 16) != 0) {
    throw std::runtime_error("cannot listen on " + socket_);
  }
  std::ofstream(log_).flush();
  server_ = fork();
  if (server_ == 0) {
    // Nothing of the runner's but its standard streams: a copy of a case's terminal here
    // would keep its input open after the case.
    for (int fd = 3; fd < listener; ++fd) close(fd);
    syscall(SYS_close_range, static_cast<long>(listener) + 1, ~0UL, 0L);
    Serve(listener);
    _exit(0);
  }
  close(listener);
  if (server_ < 0) throw std::runtime_error("cannot start the server of " + socket_);
}

NscdStandIn::~NscdStandIn() {
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
  std::filesystem::remove_all(folder_);
}

std::string NscdStandIn::Requests() const {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address();
  const std::int32_t end[3] = {2, -1, 0};
  char byte;
  if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      write(s, end, sizeof end) != static_cast<ssize_t>(sizeof end) || read(s, &byte, 1) != 0) {
    if (s >= 0) close(s);
    return "(the stand-in's server cannot be reached)";
  }
  close(s);
  return ReadFile(log_);
}

sockaddr_un NscdStandIn::Address() const {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_.size() >= sizeof address.sun_path) throw std::runtime_error("too long: " + socket_);
  socket_.copy(address.sun_path, socket_.size());
  return address;
}

void NscdStandIn::Serve(int listener) const {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::int32_t header[3] = {};
    char key[1024] = {};
    std::size_t got = 0;
    for (ssize_t n; got < sizeof header && (n = read(client, reinterpret_cast<char*>(header) + got,
                                                     sizeof header - got)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    // A client of another byte order (an emulated big-endian target) says its version,
    // 2, the other way round.
    if (got == sizeof header && header[0] != 2) {
      for (std::int32_t& field : header)
        field = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(field)));
    }
    if (got == sizeof header && header[1] != -1) {
      const std::size_t length = std::min<std::size_t>(std::max(header[2], 0), sizeof key - 1);
      std::size_t read_so_far = 0;
      for (ssize_t n; read_so_far < length &&
                      (n = read(client, key + read_so_far, length - read_so_far)) > 0;) {
        read_so_far += static_cast<std::size_t>(n);
      }
      std::ofstream(log_, std::ios::app) << header[1] << " " << key << "\n";
    }
    close(client);
  }
}

bool ServeDnsInANetworkOfItsOwn(const std::string& address) {
  in6_addr bound{};
  if (inet_pton(AF_INET6, address.c_str(), &bound) != 1 || unshare(CLONE_NEWNET) != 0) return false;
  const int control = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  if (control < 0 || ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return false;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0 ||
      ioctl(control, SIOCGIFINDEX, &loopback) != 0) {
    return false;
  }
  // The kernel's in6_ifreq: the address, its prefix's length, the interface.
  struct {
    in6_addr address;
    std::uint32_t prefix_length;
    int interface;
  } added{bound, 64, loopback.ifr_ifindex};
  const bool made = ioctl(control, SIOCSIFADDR, &added) == 0;
  close(control);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_port = htons(53);
  at.sin6_addr = bound;
  at.sin6_scope_id = static_cast<std::uint32_t>(loopback.ifr_ifindex);
  // A new address is tentative for a moment, even on loopback, which checks no duplicate:
  // until then it cannot be bound.
  const int server = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!made || server < 0) return false;
  while (bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (errno != EADDRNOTAVAIL) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t program = fork();
  if (program < 0) return false;
  if (program == 0) {
    close(server);
    return true;
  }
  for (;;) {
    int status = 0;
    if (waitpid(program, &status, WNOHANG) == program) {
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    pollfd query{server, POLLIN, 0};
    if (poll(&query, 1, 10) != 1) continue;
    unsigned char packet[512];
    sockaddr_in6 from{};
    socklen_t from_length = sizeof from;
    const ssize_t got = recvfrom(server, packet, sizeof packet, 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    // The header, then the question: its name's labels, its type and its class.
    std::size_t end = 12;
    while (end < sizeof packet && static_cast<ssize_t>(end) < got && packet[end] != 0) {
      end += packet[end] + 1U;
    }
    end += 5;
    if (got < 12 || static_cast<ssize_t>(end) > got) continue;
    const bool for_address = packet[end - 4] == 0 && packet[end - 3] == 1;
    std::string answer(reinterpret_cast<const char*>(packet), end);
    // A response, authoritative, recursion desired and available, no error; the question,
    // one answer or none, nothing else (a query's EDNS record is left out).
    const unsigned char header[10] = {
        0x85, 0x80, 0, 1, 0, static_cast<unsigned char>(for_address ? 1 : 0), 0, 0, 0, 0};
    answer.replace(2, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
    // The name by a pointer to the question's, type A, class IN, 60 seconds, 192.0.2.250.
    if (for_address) {
      answer.append("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\xfa", 16);
    }
    sendto(server, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
           from_length);
  }
}

bool ShowNscdSocket(const std::string& socket) {
  std::error_code error;
  const std::string run = std::filesystem::canonical("/var/run", error).string();
  if (error || !PrivateMountNamespace()) return false;
  // Opened in the new namespace (a bind takes no mount of another's) before the mount,
  // which may hide the folder the socket is in.
  const int source = open(socket.c_str(), O_PATH | O_CLOEXEC);
  if (source < 0 || mount("tmpfs", run.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
      mkdir((run + "/nscd").c_str(), 0755) != 0) {
    return false;
  }
  const std::string target = run + "/nscd/socket";
  const int made = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (made < 0) return false;
  close(made);
  const std::string from = "/proc/self/fd/" + std::to_string(source);
  return mount(from.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}
}  // namespace e2e
