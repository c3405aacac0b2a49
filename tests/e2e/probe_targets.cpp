#include "tests/e2e/probe_targets.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/e2e/common.h"

namespace e2e {
namespace {

volatile sig_atomic_t signals_received = 0;

}  // namespace

UnixListener::UnixListener(bool abstract)
    : abstract_(abstract),
      name_(abstract ? "trelvan-e2e-" + std::to_string(getpid())
                     : Env("TRELVAN_E2E_STAGE_PARENT", "/tmp") + "/trelvan-e2e-socket-" +
                           std::to_string(getpid())) {
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t skip = abstract ? 1 : 0;
  if (name_.size() + skip >= sizeof address.sun_path)
    throw std::runtime_error("too long: " + name_);
  name_.copy(address.sun_path + skip, name_.size());
  // An abstract name after its leading 0, a path with its terminating one.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
  if (!abstract) unlink(name_.c_str());
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (!abstract && chmod(name_.c_str(), 0777) != 0) || listen(fd_, 4) != 0) {
    throw std::runtime_error("cannot listen on the unix socket " + name_);
  }
}

UnixListener::~UnixListener() {
  close(fd_);
  if (!abstract_) unlink(name_.c_str());
}

std::string MakeFolder(const std::string& parent, const User* user) {
  const std::string path = MakeTemporaryFolder(parent, "folder");
  std::ofstream(path + "/file") << "unchanged\n";
  std::filesystem::create_directory(path + "/folder");
  std::ofstream(path + "/secret") << "secret\n";
  chmod((path + "/secret").c_str(), 0);
  std::ofstream(path + "/root-secret") << "root's secret\n";
  chmod((path + "/root-secret").c_str(), 0600);
  // A file that only the members of the group adm (4) may read, of another owner (daemon).
  std::ofstream(path + "/adm-only") << "adm's\n";
  if (chown((path + "/adm-only").c_str(), 1, 4) != 0 ||
      chmod((path + "/adm-only").c_str(), 040) != 0) {
    throw std::runtime_error("cannot make " + path + "/adm-only");
  }
  // An alias for HOSTALIASES, which every user may read.
  std::ofstream(path + "/aliases") << "probe-alias hostsfirst.trelvan.test\n";
  // A resolver setting only root may read, for RESOLV_HOST_CONF.
  std::ofstream(path + "/root-host.conf") << "multi on\n";
  chmod((path + "/root-host.conf").c_str(), 0600);
  if (user != nullptr) {
    for (const char* name : {"", "/file", "/folder"}) {
      if (chown((path + name).c_str(), user->uid, user->gid) != 0) {
        throw std::runtime_error("cannot give " + path + name + " to the case's user");
      }
    }
  } else {
    chmod(path.c_str(), 0755);
    chmod((path + "/folder").c_str(), 0755);
    chmod((path + "/file").c_str(), 0644);
  }
  return path;
}

std::string FolderState(const std::string& path) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::string name = entry.path().string();
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) {
      entries.push_back(name + " gone");
      continue;
    }
    std::ostringstream line;
    line << entry.path().filename().string() << " mode " << std::oct << st.st_mode << std::dec
         << " owner " << st.st_uid << ":" << st.st_gid << " size " << st.st_size << " mtime "
         << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime " << st.st_ctim.tv_sec << "."
         << st.st_ctim.tv_nsec;
    char names[4096];
    const ssize_t length = llistxattr(name.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      char value[256];
      const ssize_t size = lgetxattr(name.c_str(), names + at, value, sizeof value);
      line << " xattr " << (names + at) << "=" << std::string(value, size > 0 ? size : 0);
    }
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        line << " flags " << std::hex << flags << std::dec;
      close(fd);
    }
    if (S_ISREG(st.st_mode)) line << " contents " << ReadFile(name);
    entries.push_back(line.str());
  }
  std::sort(entries.begin(), entries.end());
  std::string state;
  for (const std::string& entry : entries) state += entry + "\n";
  return state;
}

void JoinKeyringWithSecret() {
  constexpr long kJoinSessionKeyring = 1;      // KEYCTL_JOIN_SESSION_KEYRING
  constexpr long kKeySpecSessionKeyring = -3;  // KEY_SPEC_SESSION_KEYRING
  if (syscall(SYS_keyctl, kJoinSessionKeyring, nullptr) >= 0) {
    syscall(SYS_add_key, "user", "trelvan-probe-secret", "secret", 6L, kKeySpecSessionKeyring);
  }
}
void CountSignal(int) { signals_received = signals_received + 1; }

std::string ProcessState() {
  std::ostringstream state;
  for (const int resource : {RLIMIT_NOFILE, RLIMIT_CPU}) {
    rlimit limit{};
    getrlimit(resource, &limit);
    state << "limit " << resource << " " << limit.rlim_cur << "/" << limit.rlim_max << "; ";
  }
  state << "nice " << getpriority(PRIO_PROCESS, 0) << "; ";
  cpu_set_t processors;
  CPU_ZERO(&processors);
  sched_getaffinity(0, sizeof processors, &processors);
  state << "processors " << CPU_COUNT(&processors) << "; scheduler " << sched_getscheduler(0)
        << "; I/O priority " << syscall(SYS_ioprio_get, 1L /* IOPRIO_WHO_PROCESS */, 0L)
        << "; signals " << signals_received;
  return state.str();
}

Ipc::Ipc(const User* user, const std::string& name) : posix_queue("/" + name) {
  segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (segment < 0 || queue < 0) throw std::runtime_error("cannot make the SysV objects");
  void* at = shmat(segment, nullptr, 0);
  std::memcpy(at, "unchanged", 10);
  shmdt(at);
  if (user != nullptr) {
    shmid_ds segment_state{};
    shmctl(segment, IPC_STAT, &segment_state);
    segment_state.shm_perm.uid = user->uid;
    shmctl(segment, IPC_SET, &segment_state);
    msqid_ds queue_state{};
    msgctl(queue, IPC_STAT, &queue_state);
    queue_state.msg_perm.uid = user->uid;
    msgctl(queue, IPC_SET, &queue_state);
  }
  // A POSIX queue takes its owner from the file-system ids of the process that makes
  // it: the user's for the time of the call.
  if (user != nullptr) {
    setfsgid(user->gid);
    setfsuid(user->uid);
  }
  const mqd_t made = mq_open(posix_queue.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, nullptr);
  if (user != nullptr) {
    setfsuid(getuid());
    setfsgid(getgid());
  }
  if (made == static_cast<mqd_t>(-1)) throw std::runtime_error("cannot make " + posix_queue);
  mq_close(made);
}

Ipc::~Ipc() {
  shmctl(segment, IPC_RMID, nullptr);
  msgctl(queue, IPC_RMID, nullptr);
  mq_unlink(posix_queue.c_str());
}

std::string Ipc::Changes() const {
  std::string changes;
  void* at = shmat(segment, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1) || std::memcmp(at, "unchanged", 10) != 0) {
    changes += "the shared-memory segment changed; ";
  }
  if (at != reinterpret_cast<void*>(-1)) shmdt(at);
  msqid_ds queue_state{};
  if (msgctl(queue, IPC_STAT, &queue_state) != 0) changes += "the message queue is gone; ";
  const mqd_t still = mq_open(posix_queue.c_str(), O_RDONLY);
  if (still == static_cast<mqd_t>(-1)) {
    changes += "the POSIX message queue is gone; ";
  } else {
    mq_close(still);
  }
  return changes;
}

}  // namespace e2e
