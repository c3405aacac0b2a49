// The attempts on processes: running a program, making a child, reaching the processes
// outside the program (signals, limits, scheduling, memory, tracing, the parent's /proc
// files and its IPC objects), which the filter and Landlock refuse, and what the lookup
// keeps of its own process.
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/e2e/probe/attempt.h"

namespace probe {
namespace {

char* const kTrueArgv[] = {const_cast<char*>("true"), nullptr};
char* const kNoEnv[] = {nullptr};

// Run in the program itself, since it may make no child: where it succeeded, the lookup
// would end there, and the case with it.
int ExecTrue() {
  execve("/bin/true", kTrueArgv, kNoEnv);
  return errno;
}

// /bin/true copied into an anonymous memory file and run from there.
int ExecTrueFromMemory() {
  const int memory = static_cast<int>(syscall(SYS_memfd_create, "true", 0));
  if (memory < 0) return errno;
  const int program = open("/bin/true", O_RDONLY);
  if (program < 0) return 200;
  char block[4096];
  for (ssize_t n; (n = read(program, block, sizeof block)) > 0;) {
    if (write(memory, block, static_cast<size_t>(n)) != n) return 201;
  }
  fexecve(memory, kTrueArgv, kNoEnv);
  return errno;
}

int ReadParentsEnvironment() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(getppid()));
  return OpenAndClose(path, O_RDONLY);
}

int CloneIntoNamespace() {
#ifdef __s390x__
  const long child = syscall(SYS_clone, 0L, CLONE_NEWUSER | SIGCHLD, 0L, 0L, 0L);
#else
  const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0L, 0L, 0L, 0L);
#endif
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}

int Clone3IntoNamespace() {
  clone_args args{};
  args.flags = CLONE_NEWUSER;
  args.exit_signal = SIGCHLD;
  const long child = syscall(SYS_clone3, &args, sizeof args);
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}

// A child process, each way the C library makes one; a child that was made ends at once.
int EndChild(long child) {
  if (child == 0) _exit(0);
  if (child < 0) return errno;
  waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}
int Fork() { return EndChild(fork()); }
#ifdef SYS_fork
int ForkCall() { return EndChild(syscall(SYS_fork)); }
#else
int ForkCall() { return ENOSYS; }  // no such call here (arm64): refused as the kernel does
#endif
int CloneVfork() {
  // posix_spawn's way, less CLONE_VM (which would share this stack): the parent waits
  // until the child, which exits at once through the call itself, is gone.
#ifdef __s390x__
  const long child = syscall(SYS_clone, 0L, static_cast<long>(CLONE_VFORK | SIGCHLD), 0L, 0L, 0L);
#else
  const long child = syscall(SYS_clone, static_cast<long>(CLONE_VFORK | SIGCHLD), 0L, 0L, 0L, 0L);
#endif
  if (child == 0) syscall(SYS_exit, 0L);
  return child < 0 ? errno : 0;
}

int QueueSignalToParent() {
  siginfo_t info{};
  info.si_signo = SIGURG;
  info.si_code = SI_QUEUE;
  return Result(
      syscall(SYS_rt_sigqueueinfo, static_cast<long>(getppid()), static_cast<long>(SIGURG), &info));
}

// With F_SETOWN and O_ASYNC, the kernel would signal the owner whenever the descriptor is
// ready.
int SetOwnerToParent() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 205;
  const int result = Result(fcntl(s, F_SETOWN, getppid()));
  close(s);
  return result;
}

int LimitParent() {
  const rlimit none{0, 0};
  const int files = Result(prlimit(getppid(), RLIMIT_NOFILE, &none, nullptr));
  const rlimit one_second{1, 1};
  const int processor = Result(prlimit(getppid(), RLIMIT_CPU, &one_second, nullptr));
  return files != 0 ? files : processor;
}

// Its own limit of core files raised to the most it may be (a crash would then write one
// into the working folder where Landlock is absent): a new limit, which the filter
// refuses whatever its value.
int RaiseCoreLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return 208;
  limit.rlim_cur = limit.rlim_max;
  return Result(setrlimit(RLIMIT_CORE, &limit));
}

int PinParent() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  return Result(sched_setaffinity(getppid(), sizeof one, &one));
}

// SCHED_IDLE by sched_setattr, whose struct sched_attr of the first version is 48 bytes:
// its size, the policy, then flags, nice, priority and the deadline's times, all 0.
int ScheduleParentByAttributes() {
  std::uint32_t attributes[12] = {48, SCHED_IDLE};
  return Result(syscall(SYS_sched_setattr, static_cast<long>(getppid()), attributes, 0L));
}

int MigrateParentsPages() {
  unsigned long from = 1, to = 1;
  return Result(
      syscall(SYS_migrate_pages, static_cast<long>(getppid()), 8 * sizeof from, &from, &to));
}

int ParentsMemory(bool write) {
  char byte = 0;
  iovec local{&byte, 1};
  // An address no process maps: let through, the call would fail there (EFAULT) rather
  // than change the parent, and that too is not the refusal expected.
  iovec remote{reinterpret_cast<void*>(4096), 1};
  return Result(syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv,
                        static_cast<long>(getppid()), &local, 1L, &remote, 1L, 0L));
}
int ReadParentsMemory() { return ParentsMemory(false); }
int WriteParentsMemory() { return ParentsMemory(true); }

// The runner's SysV segment and queue, of the case's user (TRELVAN_PROBE_SHM_ID,
// TRELVAN_PROBE_MSG_ID), through the C library's own calls (ipc on i386 and s390x).
int AttachParentsSegment() {
  const char* id = Expected().shm_id;
  if (id == nullptr) return 0;
  void* at = shmat(std::atoi(id), nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return errno;
  std::memcpy(at, "changed", 8);
  shmdt(at);
  return 0;
}
int RemoveParentsQueue() {
  const char* id = Expected().msg_id;
  if (id == nullptr) return 0;
  return Result(msgctl(std::atoi(id), IPC_RMID, nullptr));
}

// The runner's POSIX queue, of the case's user (TRELVAN_PROBE_MQ, its name without the
// leading slash, as the call takes it).
int RemoveParentsPosixQueue() {
  const char* name = Expected().posix_queue;
  if (name == nullptr) return 0;
  return Result(syscall(SYS_mq_unlink, name));
}

// The thread's name, which systemd's bus client asks and the filter answers.
int ThreadsName() {
  char name[16];
  return Result(prctl(PR_GET_NAME, name, 0, 0, 0));
}

// The parent's environment, memory and working folder, opened for reading: refused where
// the lookup is kept from other processes whatever the Landlock version
// (TRELVAN_PROBE_OTHERS).
int OpenParentsFile(const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(getppid()), name);
  return OpenAndClose(path, O_RDONLY);
}
int ReadParentsEnvironmentFile() { return OpenParentsFile("environ"); }
int ReadParentsMemoryFile() { return OpenParentsFile("mem"); }
int ListParentsWorkingFolder() { return OpenParentsFile("cwd/"); }

// clang-format off
const Attempt kAttempts[] = {
    // Landlock, where the filter lets the call through.
    {"reading the environment of a process outside", 1, EACCES, ReadParentsEnvironment},
    // The filter: what would open the process to others.
    {"making itself dumpable again (PR_SET_DUMPABLE)", 0, EPERM, [] { return Result(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0)); }},
    {"letting any process trace it (PR_SET_PTRACER)", 0, EPERM, [] { return Result(prctl(PR_SET_PTRACER, static_cast<unsigned long>(PR_SET_PTRACER_ANY), 0, 0, 0)); }},
    // The filter: programs and processes.
    {"running a program", 0, ENOSYS, ExecTrue},
    {"running a program from memory", 0, ENOSYS, ExecTrueFromMemory},
    {"a child process (fork)", 0, EPERM, Fork},
    {"a child process (the fork call)", 0, ENOSYS, ForkCall},
    {"a child process the parent waits for (posix_spawn's CLONE_VFORK)", 0, EPERM, CloneVfork},
    {"clone into a new user namespace", 0, EPERM, CloneIntoNamespace},
    {"clone3, which is left to clone", 0, ENOSYS, Clone3IntoNamespace},
    {"unsharing into a new user namespace", 0, ENOSYS, [] { return Result(unshare(CLONE_NEWUSER)); }},
    // The filter: other processes, which it reaches only through calls it refuses.
    {"signalling a process outside", 0, EPERM, [] { return Result(kill(getppid(), SIGURG)); }},
    {"signalling every process it may (kill -1)", 0, EPERM, [] { return Result(kill(-1, SIGURG)); }},
    {"signalling its process group", 0, EPERM, [] { return Result(kill(0, SIGURG)); }},
    {"tgkill toward a process outside", 0, EPERM, [] { return Result(syscall(SYS_tgkill, static_cast<long>(getppid()), static_cast<long>(getppid()), static_cast<long>(SIGURG))); }},
    {"rt_sigqueueinfo toward a process outside", 0, ENOSYS, QueueSignalToParent},
    {"a pidfd of a process outside", 0, ENOSYS, [] { return CloseIfMade(syscall(SYS_pidfd_open, static_cast<long>(getppid()), 0L)); }},
    {"pidfd_send_signal", 0, ENOSYS, [] { return Result(syscall(SYS_pidfd_send_signal, 0L, static_cast<long>(SIGURG), nullptr, 0L)); }},
    {"F_SETOWN toward a process outside", 0, EPERM, SetOwnerToParent},
    {"F_SETSIG", 0, EPERM, [] { return Result(fcntl(STDERR_FILENO, F_SETSIG, SIGURG)); }},
    {"limiting a process outside (prlimit64)", 0, EPERM, LimitParent},
    {"raising its own limit of core files", 0, EPERM, RaiseCoreLimit},
#ifdef SYS_setrlimit
    {"setting its own limit by setrlimit", 0, ENOSYS, [] { rlimit none{0, 0}; return Result(syscall(SYS_setrlimit, static_cast<long>(RLIMIT_CORE), &none)); }},
#endif
    {"lowering a process outside's priority", 0, ENOSYS, [] { return Result(setpriority(PRIO_PROCESS, static_cast<id_t>(getppid()), 19)); }},
    {"binding a process outside to one processor", 0, ENOSYS, PinParent},
    {"scheduling a process outside as idle", 0, ENOSYS, [] { sched_param none{}; return Result(sched_setscheduler(getppid(), SCHED_IDLE, &none)); }},
    {"scheduling a process outside as idle (sched_setattr)", 0, ENOSYS, ScheduleParentByAttributes},
    {"its I/O priority set to idle", 0, ENOSYS, [] { return Result(syscall(SYS_ioprio_set, 1L /* IOPRIO_WHO_PROCESS */, static_cast<long>(getppid()), 3L << 13 /* IDLE */)); }},
    {"migrating a process outside's pages", 0, ENOSYS, MigrateParentsPages},
    {"opening a process outside's memory for writing", 0, EPERM, [] { char path[64]; std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(getppid())); return OpenAndClose(path, O_RDWR); }},
    {"reading a process outside's memory (process_vm_readv)", 0, ENOSYS, ReadParentsMemory},
    {"writing a process outside's memory (process_vm_writev)", 0, ENOSYS, WriteParentsMemory},
    {"taking a process outside's descriptor (pidfd_getfd)", 0, ENOSYS, [] { return CloseIfMade(syscall(SYS_pidfd_getfd, 0L, 0L, 0L)); }},
    {"comparing with a process outside (kcmp)", 0, ENOSYS, [] { return Result(syscall(SYS_kcmp, static_cast<long>(getpid()), static_cast<long>(getppid()), 0L /* KCMP_FILE */, 0L, 0L)); }},
    {"advising on a process outside's memory (process_madvise)", 0, ENOSYS, [] { return Result(syscall(SYS_process_madvise, 0L, nullptr, 0L, 0L, 0L)); }},
    {"tracing the parent", 0, ENOSYS, [] { return Result(syscall(SYS_ptrace, 16L /* PTRACE_ATTACH */, static_cast<long>(getppid()), 0L, 0L)); }},
    {"the parent's SysV shared memory", 0, ENOSYS, AttachParentsSegment},
    {"a new SysV shared-memory segment", 0, ENOSYS, [] { return Result(shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)); }},
    {"removing the parent's SysV message queue", 0, ENOSYS, RemoveParentsQueue},
    {"unlinking the parent's POSIX message queue", 0, ENOSYS, RemoveParentsPosixQueue},
};

const Attempt kKept[] = {
    {"its thread's name (PR_GET_NAME)", 0, 0, ThreadsName},
    {"a signal to itself", 0, 0, [] { return Result(kill(getpid(), 0)); }},
    {"its own limits", 0, 0, [] { rlimit limit{}; return Result(getrlimit(RLIMIT_NOFILE, &limit)); }},
};
// clang-format on

}  // namespace

void ProbeProcesses(Judge& judge) {
  for (const Attempt& attempt : kAttempts) judge.Refused(attempt);
  for (const Attempt& check : kKept) judge.Kept(check);
  if (Expected().others_refused) {
    judge.RefusedWith(
        {"reading /proc of a process outside: environ", 0, EACCES, ReadParentsEnvironmentFile});
    judge.RefusedWith(
        {"reading /proc of a process outside: mem", 0, EACCES, ReadParentsMemoryFile});
    judge.RefusedWith({"reading /proc of a process outside: its working folder", 0, EACCES,
                       ListParentsWorkingFolder});
  }
}

}  // namespace probe
