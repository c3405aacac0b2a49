// What the attempts share: the descriptors opened as the library is loaded, paths in the
// case's folder, files opened and closed, unix and loopback addresses.
#include "tests/e2e/probe/attempt.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace probe {
namespace {

char path_buffer[4096];

// The attempts that need a descriptor of the case's folder or file, and the check of the
// capabilities, use these.
int folder_fd = -1;
int file_fd = -1;
int status_fd = -1;

// At load time, before the lookup reads its expectation: the folder is read here too.
__attribute__((constructor)) void OpenBeforehand() {
  status_fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  const char* given = std::getenv("TRELVAN_PROBE_FOLDER");
  if (given == nullptr) return;
  folder_fd = open(given, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char path[4096];
  std::snprintf(path, sizeof path, "%s/file", given);
  file_fd = open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace

int FolderDescriptor() { return folder_fd; }
int FileDescriptor() { return file_fd; }
int StatusDescriptor() { return status_fd; }

const char* In(const char* name) {
  std::snprintf(path_buffer, sizeof path_buffer, "%s/%s", Expected().folder, name);
  return path_buffer;
}

int OpenAndClose(const char* path, int flags) {
  const int fd = open(path, flags, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int CloseIfMade(long fd) {
  if (fd < 0) return errno;
  close(static_cast<int>(fd));
  return 0;
}

socklen_t UnixAddress(const char* name, bool abstract, sockaddr_un* address) {
  const std::size_t skip = abstract ? 1 : 0;
  const std::size_t size = std::strlen(name);
  if (skip + size >= sizeof address->sun_path) return 0;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + skip, name, size);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + size);
}

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace probe
