// Preloaded by the end-to-end cases of root in the odd states it may be started in:
// before main, it puts the process into the state its variables name, as a service
// manager, `setpriv` or a container runtime would have started it. (A program started
// so by exec with another effective id runs in the loader's secure mode, which would
// not load the tests' own modules; made here, the state is the same from main on.)
//   TRELVAN_STANDIN_EUID=N        the effective user id N, the real and saved ids kept 0:
//                                 root's capabilities permitted, none effective
//                                 (setpriv --euid=N);
//   TRELVAN_STANDIN_SECUREBITS=N  the securebits N (4 for SECBIT_NO_SETUID_FIXUP: a change
//                                 of user id then keeps the effective capabilities);
//   TRELVAN_STANDIN_NO_CAPABILITIES=1  every capability given up, bounding set included,
//                                 user id 0 kept (docker run --cap-drop=ALL);
//   TRELVAN_STANDIN_THREAD=1      a thread started before main, as a library in
//                                 /etc/ld.so.preload may start one: as the process ends,
//                                 its state is read, and standard error (which fails the
//                                 case) says where the program's filter did not reach it.
// Like the other libraries of the tests, it takes nothing of the C++ runtime.
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The thread's id, once it runs; it only waits after that.
std::atomic<long> thread_id{0};

void* Wait(void*) {
  thread_id = syscall(SYS_gettid);
  for (;;) {
    const timespec second{1, 0};
    nanosleep(&second, nullptr);
  }
}

// Whether that thread's status, as the kernel reports it, shows the filter and
// no_new_privs: read as the process ends, so that it depends on no timing.
bool ThreadFiltered() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", thread_id.load());
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  return std::strstr(text, "\nSeccomp:\t2\n") != nullptr &&
         std::strstr(text, "\nNoNewPrivs:\t1\n") != nullptr;
}

__attribute__((destructor)) void SayWhetherTheThreadWasFiltered() {
  if (std::getenv("TRELVAN_STANDIN_THREAD") == nullptr || ThreadFiltered()) return;
  const char said[] = "root standin: the thread started before main has no filter\n";
  if (write(STDERR_FILENO, said, sizeof said - 1) < 0) return;
}

__attribute__((constructor)) void TakeTheState() {
  if (std::getenv("TRELVAN_STANDIN_THREAD") != nullptr) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Wait, nullptr) != 0) std::abort();
    pthread_detach(thread);
    while (thread_id == 0) sched_yield();
  }
  if (const char* bits = std::getenv("TRELVAN_STANDIN_SECUREBITS")) {
    if (prctl(PR_SET_SECUREBITS, std::strtoul(bits, nullptr, 0), 0, 0, 0) != 0) std::abort();
  }
  if (std::getenv("TRELVAN_STANDIN_NO_CAPABILITIES") != nullptr) {
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
      prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) std::abort();
  }
  if (const char* id = std::getenv("TRELVAN_STANDIN_EUID")) {
    const auto keep = static_cast<uid_t>(-1);
    if (setresuid(keep, static_cast<uid_t>(std::atoi(id)), keep) != 0) std::abort();
  }
}

}  // namespace
