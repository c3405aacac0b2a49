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
//                                 case) says where it differs from the thread that ran
//                                 main (ids, groups, capabilities, no_new_privs, filter);
//   TRELVAN_STANDIN_THREAD_LANDLOCK=1  and that thread, asked as the process ends, must
//                                 find Landlock's domain on itself too: the environment
//                                 of the program's parent, a process outside the domain,
//                                 refused to it (EACCES).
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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

// The thread's id, once it runs; it only waits after that, for a request to read its
// parent's environment, whose error number it answers.
std::atomic<long> thread_id{0};
int request[2] = {-1, -1};
int answer[2] = {-1, -1};

// The error number of opening the parent's environment for reading, 0 where it opened.
int ReadParentsEnvironment() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(getppid()));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

void* Wait(void*) {
  thread_id = syscall(SYS_gettid);
  char byte;
  if (read(request[0], &byte, 1) == 1) {
    const int error = ReadParentsEnvironment();
    if (write(answer[1], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) std::abort();
  }
  for (;;) {
    const timespec second{1, 0};
    nanosleep(&second, nullptr);
  }
}

// The thread's answer, asked of it, as the process ends.
int AskTheThread() {
  int error = -1;
  const char byte = 1;
  if (write(request[1], &byte, 1) != 1 ||
      read(answer[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) {
    return -1;
  }
  return error;
}

// A thread's status as the kernel reports it, or "" where it cannot be read.
bool ReadStatus(long thread, char* text, std::size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", thread);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = read(fd, text, size - 1);
  close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  return true;
}

// The line of `text` that `name` ("\nName:") begins, from the name to its newline, or "".
void Line(const char* text, const char* name, char* line, std::size_t size) {
  const char* at = std::strstr(text, name);
  if (at != nullptr) ++at;
  std::size_t n = 0;
  for (; at != nullptr && at[n] != '\0' && at[n] != '\n' && n + 1 < size; ++n) line[n] = at[n];
  line[n] = '\0';
}

// Whether that thread has what the thread that ran main has: the same user and group ids,
// groups, capabilities, no_new_privs and filter (Landlock's restriction is not reported);
// read as the process ends, so that it depends on no timing.
bool ThreadAsMain(char* differing, std::size_t size) {
  static char mine[8192];
  static char its[8192];
  if (!ReadStatus(getpid(), mine, sizeof mine) || !ReadStatus(thread_id.load(), its, sizeof its)) {
    std::snprintf(differing, size, "its status cannot be read");
    return false;
  }
  for (const char* name : {"\nUid:", "\nGid:", "\nGroups:", "\nCapInh:", "\nCapPrm:", "\nCapEff:",
                           "\nCapAmb:", "\nNoNewPrivs:", "\nSeccomp:"}) {
    char a[256];
    char b[256];
    Line(mine, name, a, sizeof a);
    Line(its, name, b, sizeof b);
    if (std::strcmp(a, b) != 0) {
      std::snprintf(differing, size, "%s (main's%s)", b, a + std::strlen(name) - 1);
      return false;
    }
  }
  if (std::strstr(its, "\nSeccomp:\t2\n") == nullptr) {
    std::snprintf(differing, size, "no filter");
    return false;
  }
  if (std::getenv("TRELVAN_STANDIN_THREAD_LANDLOCK") == nullptr) return true;
  const int error = AskTheThread();
  if (error == EACCES) return true;
  std::snprintf(differing, size, "not in Landlock's domain: its parent's environment %s (%d)",
                error == 0 ? "read" : "not refused by Landlock", error);
  return false;
}

__attribute__((destructor)) void SayWhetherTheThreadWasRestricted() {
  if (std::getenv("TRELVAN_STANDIN_THREAD") == nullptr) return;
  char differing[600];
  if (ThreadAsMain(differing, sizeof differing)) return;
  char said[700];
  const int length = std::snprintf(
      said, sizeof said, "root standin: the thread started before main differs: %s\n", differing);
  if (length > 0 && write(STDERR_FILENO, said, static_cast<std::size_t>(length)) < 0) return;
}

__attribute__((constructor)) void TakeTheState() {
  if (std::getenv("TRELVAN_STANDIN_THREAD") != nullptr) {
    if (pipe2(request, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) std::abort();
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
