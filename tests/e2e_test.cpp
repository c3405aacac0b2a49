// Runs the real trelvan binary on every case of the table in TRELVAN_E2E_CASES and of the
// sandbox table beside it (each of whose rows the runner makes into one or more of the
// first table's, tests/e2e/tables.h) and compares its standard output byte for
// byte, its exit status, and its standard error, which must stay empty.
//
// The environment says what to run and where:
//   TRELVAN_BIN          the binary under test
//   TRELVAN_E2E_CASES    the table (tests/e2e/cases.txt)
//   TRELVAN_E2E_SANDBOX_CASES  the sandbox table (tests/e2e/sandbox_cases.txt), by default
//                        sandbox_cases.txt beside the table
//   TRELVAN_E2E_GROUP    which cases to run: "host" (the default) needs nothing but the
//                        machine's /etc/hosts
//   TRELVAN_LAUNCHER     words to run the binary under (a memory checker, say)
//   TRELVAN_TEST_LOCPATH the folder of the locales built for the tests, for {LOCPATH}
//   TRELVAN_E2E_NSSDIR   the folder of the tests' own libraries (the name-service module,
//                        the refusing allocator), for {NSSDIR}
//   TRELVAN_E2E_C_ANSWER the C library's own answer: a minimal C program making the same
//                        calls without a sandbox (bench/minimal.c), which a case marked
//                        `c-answer` runs too, in the same setup, and whose output and status
//                        must be the expected ones as well; where it is not set, only the
//                        binary's are compared
//   TRELVAN_E2E_PRELOAD  how a case's preload=FILE reaches the program: the variable it
//                        sets, LD_PRELOAD by default (an emulator may take the program's
//                        own variables in one of its own)
//   TRELVAN_E2E_NO_PRELOAD  when set, why cases that preload a library cannot run on this
//                        binary; they are reported as skipped with that reason
//   TRELVAN_E2E_NO_SANDBOX  the same for cases that need the sandbox and the kernel's
//                        Landlock (needs=landlock), which are skipped too where the kernel
//                        does not offer it
//   TRELVAN_E2E_PLATFORM "posix" (the default) or "windows": which cases run, and which
//                        error numbers and line ends the expected output takes
//   TRELVAN_E2E_LAUNCHER_NOTICE  a regular expression for whole lines of standard error
//                        that are the launcher's own notices, not the program's (an
//                        emulator's report of the signal that ended the program); they
//                        are set aside before standard error is compared
//   TRELVAN_E2E_PASSENV  names of variables of this environment that the binary gets too
//                        (it gets PATH and the case's own variables, nothing else)
//
// The runner reads the table, runs each case in named steps (its command, its child's
// setup, the wait, the collection) and compares what it gave with the expected; the
// fixtures a case is given are in tests/e2e/: the mounts of a case's own (mounts.h),
// its identities (identities.h), its terminal (terminal.h), the stand-in servers
// (servers.h) and what the sandbox's probe tries to reach (probe_targets.h).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <regex.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/case.h"
#include "tests/e2e/common.h"
#include "tests/e2e/identities.h"
#include "tests/e2e/mounts.h"
#include "tests/e2e/probe_targets.h"
#include "tests/e2e/servers.h"
#include "tests/e2e/tables.h"
#include "tests/e2e/terminal.h"
#include "tests/expected_usage.h"

namespace e2e {

// A case by its name, in GoogleTest's messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

namespace {

// A case gets this long before it is stopped; the resolver's own time-outs are far shorter.
constexpr auto kCaseTimeLimit = std::chrono::seconds(60);

bool IsWindows() { return Env("TRELVAN_E2E_PLATFORM", "posix") == "windows"; }

// The resolver's error numbers by name: h_errno on POSIX systems, the Windows Sockets
// codes on Windows.
std::string ErrorNumber(const std::string& name) {
  const bool windows = IsWindows();
  if (name == "HOST_NOT_FOUND") return windows ? "11001" : "1";
  if (name == "TRY_AGAIN") return windows ? "11002" : "2";
  if (name == "NO_RECOVERY") return windows ? "11003" : "3";
  if (name == "NO_DATA") return windows ? "11004" : "4";
  return "";
}

// Expands a {...} token at text[i]: the usage text, the version, an error number, or
// {C*N}, the byte C N times. Returns false when there is no token there; the tokens of a
// case's own run ({FOLDER}, {ABSTRACT}, {NSSDIR}, {LOCPATH}) stay for RunCase.
bool ExpandToken(const std::string& text, std::size_t* i, std::string* out) {
  const std::size_t end = text.find('}', *i);
  if (end == std::string::npos) return false;
  const std::string token = text.substr(*i + 1, end - *i - 1);
  if (token == "USAGE") {
    *out += trelvan::expected::UsageText();
  } else if (token == "VERSION") {
    *out += TRELVAN_TEST_VERSION;
  } else if (!ErrorNumber(token).empty()) {
    *out += ErrorNumber(token);
  } else if (token.size() > 2 && token[1] == '*' &&
             token.find_first_not_of("0123456789", 2) == std::string::npos) {
    out->append(std::stoul(token.substr(2)), token[0]);
  } else {
    return false;
  }
  *i = end;
  return true;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && ExpandToken(text, &i, &out)) continue;
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 's':
        out += ' ';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        throw std::runtime_error("unknown escape \\" + std::string(1, e));
    }
  }
  return out;
}

// The rows of the table at `path`: its lines but empty ones and comments, each split at
// its tabs.
std::vector<std::vector<std::string>> ReadRows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the table " + path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') rows.push_back(Split(line, '\t'));
  }
  return rows;
}

// Whether a case of `group` runs in this run: TRELVAN_E2E_GROUP's, on this platform where
// the group is narrowed to one ("ns/posix").
bool RunsHere(const std::string& group) {
  const std::size_t slash = group.find('/');
  return group.substr(0, slash) == Env("TRELVAN_E2E_GROUP", "host") &&
         (slash == std::string::npos ||
          group.substr(slash + 1) == Env("TRELVAN_E2E_PLATFORM", "posix"));
}

// One word of a row's env column: a directive of the case's setup, or else a variable of
// its environment. The ids the probe must find, TRELVAN_PROBE_IDS=UID:GID:GROUPS as rows
// once wrote them, are given as the probe reads them: the number of supplementary groups
// in a variable of its own, TRELVAN_PROBE_GROUP_COUNT.
void TakeWord(const std::string& word, Case* c) {
  if (word.rfind("stdout=", 0) == 0) {
    c->stdout_mode = word.substr(7);
  } else if (word.rfind("preload=", 0) == 0) {
    c->preload = Unescape(word.substr(8));
  } else if (word == "needs=sandbox") {
    c->needs_sandbox = true;
  } else if (word.rfind("needs=landlock", 0) == 0) {
    c->needs_landlock = word.size() > 14 ? std::stoi(word.substr(14)) : 1;
  } else if (word.rfind("user=", 0) == 0) {
    c->user = word.substr(5);
  } else if (word.rfind("groups=", 0) == 0) {
    c->set_groups = true;
    for (const std::string& group : Split(word.substr(7), ',')) {
      if (!group.empty()) c->groups.push_back(static_cast<gid_t>(std::stoul(group)));
    }
  } else if (word == "ambient=CAP_NET_BIND_SERVICE") {
    c->ambient_capability = true;
  } else if (word == "file-capability=CAP_NET_BIND_SERVICE") {
    c->file_capability = true;
  } else if (word == "resolv.conf=0600") {
    c->private_resolv_conf = true;
  } else if (word == "locales=0700") {
    c->private_locales = true;
  } else if (word == "resolv.conf=link" || word == "resolv.conf=relative-link") {
    c->resolv_conf_link = word.substr(12);
  } else if (word == "nscd=standin") {
    c->nscd_standin = true;
  } else if (word == "c-answer") {
    c->judged_by_c_answer = true;
  } else if (word == "nsswitch=(none)") {
    c->no_nsswitch = true;
  } else if (word.rfind("nsswitch=", 0) == 0) {
    c->nsswitch_given = true;
    c->nsswitch = Unescape(word.substr(9));
  } else if (word.rfind("resolv.conf=", 0) == 0) {
    c->resolv_conf_text = Unescape(word.substr(12));
  } else if (word.rfind("ld.so.cache=", 0) == 0) {
    c->loader_cache = word.substr(12);
  } else if (word.rfind("libc-folder=", 0) == 0) {
    c->libc_folder.push_back(word.substr(12));
  } else if (word.rfind("working-folder=", 0) == 0) {
    c->working_folder = word.substr(15);
  } else if (word.rfind("machine=", 0) == 0) {
    c->machine = word.substr(8);
  } else if (word == "locales=system") {
    c->system_locales = true;
  } else if (word.rfind("dns-server=", 0) == 0) {
    c->dns_server = word.substr(11);
  } else if (word.rfind("hosts=", 0) == 0) {
    c->hosts_line = word.substr(6);
    for (char& ch : c->hosts_line) ch = ch == ',' ? ' ' : ch;
  } else if (word.rfind("userns=", 0) == 0) {
    c->userns = word.substr(7);
  } else if (word.rfind("TRELVAN_PROBE_IDS=", 0) == 0 && Split(word, ':').size() == 3) {
    const std::size_t count = word.rfind(':');
    c->env.push_back(word.substr(0, count));
    c->env.push_back("TRELVAN_PROBE_GROUP_COUNT=" + word.substr(count + 1));
  } else {
    c->env.push_back(Unescape(word));
  }
}

// The case of a row of the case table's six columns.
Case CaseFromRow(const TableRow& row) {
  Case c;
  c.name = row.name;
  c.stdout_mode = "file";
  if (row.env != "-") {
    for (const std::string& word : Split(row.env, ' ')) TakeWord(word, &c);
  }
  if (row.args != "(none)") {
    for (const std::string& word : Split(row.args, ' ')) {
      c.args.push_back(word == "''" ? "" : Unescape(word));
    }
  }
  c.expected = row.expected == "(nothing)" ? "" : Unescape(row.expected);
  if (IsWindows()) {
    std::string crlf;
    for (const char ch : c.expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    c.expected = crlf;
  }
  c.status = std::stoi(row.status);
  return c;
}

// The sandbox table: TRELVAN_E2E_SANDBOX_CASES, or sandbox_cases.txt beside the case table.
std::string SandboxTable() {
  const std::string given = Env("TRELVAN_E2E_SANDBOX_CASES");
  if (!given.empty()) return given;
  const std::string cases = Env("TRELVAN_E2E_CASES");
  const std::size_t slash = cases.rfind('/');
  return (slash == std::string::npos ? "" : cases.substr(0, slash + 1)) + "sandbox_cases.txt";
}

// The cases of this run: the case table's rows, then the sandbox table's, each row of
// which stands for one or more of the case table's.
std::vector<Case> LoadCases() {
  std::vector<TableRow> rows;
  for (const std::vector<std::string>& f : ReadRows(Env("TRELVAN_E2E_CASES"))) {
    if (f.size() != 6) throw std::runtime_error("not six columns in the case table: " + f[0]);
    for (const TableRow& row : ExpandArgumentAlternatives({f[0], f[1], f[2], f[3], f[4], f[5]})) {
      rows.push_back(row);
    }
  }
  for (const std::vector<std::string>& f : ReadRows(SandboxTable())) {
    for (const TableRow& row : ExpandSandboxRow(f)) rows.push_back(row);
  }
  std::vector<Case> cases;
  for (const TableRow& row : rows) {
    if (RunsHere(row.group)) cases.push_back(CaseFromRow(row));
  }
  return cases;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string nscd_requests;  // with nscd=standin, what its socket received (NscdStandIn)
};

// {FOLDER} in a case's environment: a folder made for the run, holding a file, an empty
// folder and a file of mode 0, which the case must leave as they are. Such a case is the
// sandbox's probe (e2e/nss_probe.cpp), which gets more besides (RunCase).
constexpr char kFolderToken[] = "{FOLDER}";

// {NSSDIR} in a case's environment and preload: the folder of the tests' own libraries,
// or of their copies where the case runs as another user (Stage).
constexpr char kNssdirToken[] = "{NSSDIR}";

// {LOCPATH} in a case's environment: the folder of the locales built for the tests, or of
// their copy where the case is staged.
constexpr char kLocpathToken[] = "{LOCPATH}";

// {ABSTRACT} in a case's environment: the name of an abstract unix socket on which this
// runner listens while the case runs; {SOCKET}, the path of a unix socket in the file
// system on which it listens, which any user may connect to.
constexpr char kAbstractToken[] = "{ABSTRACT}";
constexpr char kSocketToken[] = "{SOCKET}";

// Whether a word of the case's environment holds `token`.
bool Uses(const Case& c, const char* token) {
  for (const std::string& word : c.env) {
    if (word.find(token) != std::string::npos) return true;
  }
  return false;
}

// Whether the case has files of its own over the system's beyond the hosts line and
// resolv.conf's link: those of CaseFilesOverEtc, PlaceLibraries, ShowMachine and the
// working folder.
bool HasCaseFiles(const Case& c) {
  return c.nsswitch_given || c.no_nsswitch || !c.resolv_conf_text.empty() ||
         !c.loader_cache.empty() || !c.libc_folder.empty() || !c.working_folder.empty() ||
         !c.machine.empty() || c.system_locales || !c.dns_server.empty();
}

// The program's argument vector and environment, as words: the launcher's, the binary
// (or the C library's own answer) and the case's arguments; PATH, the variables passed
// on, the case's own with their tokens replaced, and the preload.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

Command CommandFor(const Case& c, const std::string& folder, const std::string& abstract,
                   const std::string& socket_path, const Stage* stage) {
  Command command;
  std::vector<std::string>& argv_words = command.argv;
  // The C library's own answer runs as a program of the machine's: without the launcher.
  for (const std::string& word : Split(c.c_answer ? "" : Env("TRELVAN_LAUNCHER"), ' ')) {
    if (!word.empty()) argv_words.push_back(word);
  }
  if (c.c_answer) {
    argv_words.push_back(stage != nullptr ? stage->c_answer() : Env("TRELVAN_E2E_C_ANSWER"));
  } else {
    argv_words.push_back(stage != nullptr ? stage->bin() : Env("TRELVAN_BIN"));
  }
  for (const std::string& arg : c.args) argv_words.push_back(arg);
  std::vector<std::string>& env_words = command.env;
  env_words = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const std::string& name : Split(Env("TRELVAN_E2E_PASSENV"), ' ')) {
    if (!name.empty() && std::getenv(name.c_str()) != nullptr) {
      env_words.push_back(name + "=" + Env(name.c_str()));
    }
  }
  const auto substitute = [](std::string* word, const std::string& token,
                             const std::string& value) {
    for (std::size_t at = word->find(token); at != std::string::npos;
         at = word->find(token, at + value.size())) {
      word->replace(at, token.size(), value);
    }
  };
  const std::string nssdir = stage != nullptr ? stage->nssdir() : Env("TRELVAN_E2E_NSSDIR");
  const std::string locpath = stage != nullptr ? stage->locpath() : Env("TRELVAN_TEST_LOCPATH");
  for (std::string word : c.env) {
    substitute(&word, kFolderToken, folder);
    substitute(&word, kAbstractToken, abstract);
    substitute(&word, kSocketToken, socket_path);
    substitute(&word, kNssdirToken, nssdir);
    substitute(&word, kLocpathToken, locpath);
    env_words.push_back(word);
  }
  if (!c.preload.empty()) {
    std::string preload = c.preload;
    substitute(&preload, kNssdirToken, nssdir);
    env_words.push_back(Env("TRELVAN_E2E_PRELOAD", "LD_PRELOAD") + "=" + preload);
  }
  return command;
}

// The words as the null-terminated vector execve takes, pointing into `words`.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the case's child: no core file, standard input and output as the case says
// (a terminal, /dev/full, closed, a broken pipe or the output file), standard error the
// error file. False where one cannot be had.
bool TakeStandardStreams(const Case& c, const Terminal& terminal, int out_fd, int err_fd) {
  // A case that ends abnormally leaves no core file behind.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (c.stdout_mode == "tty") {
    // A session of its own, whose controlling terminal is the pseudo-terminal, as
    // standard input and output.
    setsid();
    const int tty = open(terminal.slave_path.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) return false;
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    close(tty);
    close(terminal.master);
    close(terminal.slave);
  } else {
    // A process group of its own, which the time limit stops whole, and no terminal of
    // the runner's as standard input: a case reads nothing, wherever the runner runs.
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) return false;
    close(nothing);
  }
  if (c.stdout_mode == "closed") {
    close(STDOUT_FILENO);
  } else if (c.stdout_mode == "broken") {
    // A pipe whose reader has gone before the first write, with SIGPIPE at its default
    // as a shell would leave it.
    int ends[2];
    if (pipe(ends) != 0) return false;
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    signal(SIGPIPE, SIG_DFL);
  } else if (c.stdout_mode == "full") {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
  } else if (c.stdout_mode != "tty") {
    dup2(out_fd, STDOUT_FILENO);
  }
  dup2(err_fd, STDERR_FILENO);
  return true;
}

// In the case's child: the probe's keyring and working folder, the supplementary groups,
// and the case's namespaces and files (resolv.conf, /etc, nscd's socket, the libraries,
// the locales, a network with a DNS server, the library folder of a binary with a file
// capability). False where one cannot be had.
bool SetUpCase(const Case& c, const std::string& folder, const std::string& etc_folder,
               const NscdStandIn* nscd, const Stage* stage) {
  const bool probe = !folder.empty();
  if (probe) JoinKeyringWithSecret();
  // The probe's working folder is its case's folder, which stands for a home folder.
  if (probe && chdir(folder.c_str()) != 0) return false;
  if (c.set_groups && setgroups(c.groups.size(), c.groups.data()) != 0) return false;
  if (c.private_resolv_conf && (stage == nullptr || !BindPrivateResolvConf(stage->root()))) {
    return false;
  }
  if (!etc_folder.empty() && !OverlayEtc(etc_folder, c.hosts_line, c.resolv_conf_link)) {
    return false;
  }
  // Where resolv.conf is a link relative to /etc, a folder of the case's own as the
  // working folder (the probe's is its folder), from which that path leads nowhere.
  if (c.resolv_conf_link == "relative-link" && !probe) {
    const std::string elsewhere = etc_folder + "/elsewhere";
    if (mkdir(elsewhere.c_str(), 0755) != 0 || chdir(elsewhere.c_str()) != 0) return false;
  }
  if (nscd != nullptr && !ShowNscdSocket(nscd->socket_path())) return false;
  if (HasCaseFiles(c) && (!CaseFilesOverEtc(etc_folder, c) ||
                          (!c.libc_folder.empty() && !PlaceLibraries(etc_folder, c.libc_folder)) ||
                          (!c.machine.empty() && !ShowMachine(c.machine)))) {
    return false;
  }
  // A working folder of the case's own, holding a library where a source's name makes
  // a path of the module's name.
  if (!c.working_folder.empty() &&
      (!MakeFolders(etc_folder, "working") ||
       PlaceLibrary(c.working_folder, etc_folder + "/working").empty() ||
       chdir((etc_folder + "/working").c_str()) != 0)) {
    return false;
  }
  if ((c.system_locales && !ShowSystemLocales()) ||
      (!c.dns_server.empty() && !ServeDnsInANetworkOfItsOwn(c.dns_server))) {
    return false;
  }
  if (c.file_capability &&
      (stage == nullptr || !OverlayLibraryFolder(stage->root(), stage->nssdir()))) {
    return false;
  }
  return true;
}

// In the case's child: the case's user, and its ambient capability. False where they
// cannot be had.
bool TakeIdentity(const Case& c, const User* user) {
  if (c.ambient_capability && prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (user != nullptr &&
      (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
    return false;
  }
  // An ordinary user's process with a capability, as a service's AmbientCapabilities=
  // gives one: kept across setuid, made inheritable, raised into the ambient set, which
  // the program then starts with.
  return !c.ambient_capability || KeepAmbientCapability(CAP_NET_BIND_SERVICE);
}

// The program's parent, once the program is forked: it takes the overflow identity
// where `overflow_parent` says so, gives the program's user namespace its maps, lets the
// program go, waits for it, says on standard error whether its own state changed, and
// ends with the program's status.
[[noreturn]] void WatchTheProgram(const Case& c, pid_t program_pid, bool overflow_parent,
                                  int ready[2], int go[2]) {
  char byte = 0;
  // Each end in one process only: where the program ends before it is ready (no
  // user namespace to be had), the read below sees the pipe's end at once.
  close(ready[1]);
  close(go[0]);
  if (overflow_parent && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                          setresuid(65534, 65534, 65534) != 0)) {
    kill(program_pid, SIGKILL);
  }
  // Dumpable, as a process of the user's normally is, so that only the program's
  // layers can keep it from the probe, not the kernel's own check of a process
  // whose ids changed.
  prctl(PR_SET_DUMPABLE, 1);
  const std::string state_before = ProcessState();
  bool ready_to_go = true;
  if (!c.userns.empty() && read(ready[0], &byte, 1) != 1) {
    ready_to_go = false;  // it said why
  } else if (!c.userns.empty() && !MapUserNamespace(program_pid, c.userns)) {
    ready_to_go = false;
    const std::string said = "cannot write the maps of the user namespace (" + c.userns +
                             "): " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(125);
  }
  // (Not written where the program has gone, whose end of the pipe would be a
  // SIGPIPE here.)
  if (!ready_to_go || write(go[1], &byte, 1) != 1) kill(program_pid, SIGKILL);
  int status = 0;
  while (waitpid(program_pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string state_after = ProcessState();
  if (state_after != state_before) {
    // On the case's standard error, which fails it.
    const std::string said =
        "the program's parent changed: before " + state_before + ", after " + state_after + "\n";
    if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(125);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// In the case's child, for the probe and for a case in a user namespace of its own: a
// parent for the program, which the probe may neither signal nor read, and which gives
// a user namespace of the program's its maps (WatchTheProgram). Returns in the program
// once its parent lets it go; false where it cannot go on.
bool StartUnderAParentOfItsOwn(const Case& c, bool probe) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return false;
  // Where root's lookup takes the overflow identity, the parent takes it too once the
  // program is forked, before the program may start: the probe's target is then a
  // process of the user its lookup runs as.
  const bool overflow_parent = probe && c.userns.empty() && Uses(c, "TRELVAN_PROBE_FROM_ROOT=");
  struct sigaction count {};
  count.sa_handler = CountSignal;
  sigaction(SIGURG, &count, nullptr);
  const pid_t program_pid = fork();
  if (program_pid < 0) return false;
  if (program_pid > 0) WatchTheProgram(c, program_pid, overflow_parent, ready, go);
  char byte = 0;
  close(ready[0]);
  close(go[1]);
  signal(SIGURG, SIG_DFL);
  if (!c.userns.empty() && unshare(CLONE_NEWUSER) != 0) {
    // The kernel refuses a user namespace: user.max_user_namespaces at 0 (ENOSPC), an
    // AppArmor or container policy against them (EPERM, EACCES).
    const std::string said = std::string(
                                 "this case needs a user namespace, which the kernel refuses here: "
                                 "unshare(CLONE_NEWUSER): ") +
                             std::strerror(errno) +
                             " (user.max_user_namespaces, an AppArmor or container policy)\n";
    if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(125);
    return false;
  }
  if (!c.userns.empty() && write(ready[1], &byte, 1) != 1) return false;
  close(ready[1]);
  if (read(go[0], &byte, 1) != 1) return false;
  close(go[0]);
  return true;
}

// Waits for the case's process within the time limit, past which its process group is
// stopped; its status as a shell gives it (128 and the signal for one that ended it).
int WaitForTheCase(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kCaseTimeLimit;
  int wait_status = 0;
  for (pid_t waited; (waited = waitpid(pid, &wait_status, WNOHANG)) != pid;) {
    if (waited < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot wait for the case's process: " << std::strerror(errno);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      ADD_FAILURE() << "still running after the time limit; stopped";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// What the case left: its status, its standard output (from the file, or from the
// terminal, whose input queue must be empty), its standard error, and what nscd's
// stand-in was asked; the files removed.
Result Collect(int status, const std::string& out_path, const std::string& err_path,
               const Terminal& terminal, const NscdStandIn* nscd) {
  Result result;
  result.status = status;
  result.out = ReadFile(out_path);
  if (terminal.master >= 0) {
    // What was typed into the terminal waits in its input queue.
    int queued = 0;
    ioctl(terminal.slave, FIONREAD, &queued);
    EXPECT_EQ(queued, 0) << "the case put input into its terminal";
    // Once the last descriptor of the terminal's side is closed, the master gives what
    // is left, then fails.
    close(terminal.slave);
    char block[4096];
    for (ssize_t n; (n = read(terminal.master, block, sizeof block)) > 0;) {
      result.out.append(block, static_cast<std::size_t>(n));
    }
    close(terminal.master);
  }
  result.err = ReadFile(err_path);
  if (nscd != nullptr) result.nscd_requests = nscd->Requests();
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

// Starts the binary with the case's arguments and environment, standard output in a file
// (or on /dev/full, closed, a broken pipe or a terminal), and waits for it. A case of the
// probe also gets a session keyring of its own and, between the runner and the program,
// a parent process of the case's user. With `stage`, the case runs as `user` on the
// staged copies.
Result RunCase(const Case& c, const std::string& folder, const std::string& abstract,
               const std::string& socket_path, const std::string& etc_folder, const User* user,
               const Stage* stage) {
  // In the runner's temporary folder, where another run's tidying cannot reach them.
  std::string out_path = Env("TMPDIR", "/tmp") + "/trelvan-e2e-out-XXXXXX";
  std::string err_path = Env("TMPDIR", "/tmp") + "/trelvan-e2e-err-XXXXXX";
  // Started before anything the case is given is opened, which its server then cannot hold.
  std::unique_ptr<NscdStandIn> nscd;
  if (c.nscd_standin) nscd = std::make_unique<NscdStandIn>();
  const int out_fd = mkstemp(out_path.data());
  const int err_fd = mkstemp(err_path.data());
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot make " + out_path);

  Command command = CommandFor(c, folder, abstract, socket_path, stage);
  std::vector<char*> argv = Pointers(command.argv);
  std::vector<char*> envp = Pointers(command.env);
  const std::string program = command.argv.front();

  const bool probe = !folder.empty();
  Terminal terminal;
  if (c.stdout_mode == "tty") terminal = OpenTerminal();

  const pid_t pid = fork();
  if (pid == 0) {
    if (!TakeStandardStreams(c, terminal, out_fd, err_fd) ||
        !SetUpCase(c, folder, etc_folder, nscd.get(), stage) || !TakeIdentity(c, user) ||
        ((probe || !c.userns.empty()) && !StartUnderAParentOfItsOwn(c, probe))) {
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  return Collect(WaitForTheCase(pid), out_path, err_path, terminal, nscd.get());
}

// Up to `length` bytes of `text` from `from`, in quotes, bytes outside printable ASCII
// escaped, with the whole text's size.
std::string Escaped(const std::string& text, std::size_t length, std::size_t from = 0) {
  std::string shown;
  for (const char ch : text.substr(std::min(from, text.size()), length)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      shown += ch;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return "\"" + shown + "\" (" + std::to_string(text.size()) + " bytes)";
}

// Where two outputs part, with a little of each around that place: a failure on a
// 100,000-byte output stays readable.
std::string Difference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "as expected, " + Escaped(actual, 120);
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at > 40 ? at - 40 : 0;
  return "parts from the expected at byte " + std::to_string(at) +
         "\n    received: " + Escaped(actual, 120, from) +
         "\n    expected: " + Escaped(expected, 120, from);
}

// Standard error without the launcher's own notices.
std::string ProgramsStandardError(const std::string& err) {
  const std::string notice = Env("TRELVAN_E2E_LAUNCHER_NOTICE");
  if (notice.empty()) return err;
  // POSIX's extended expressions, anchored at both ends: whole lines only (<regex> costs
  // this file a tenth of its compile time, in every build of the tests).
  regex_t launchers;
  if (regcomp(&launchers, ("^(" + notice + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    throw std::runtime_error("TRELVAN_E2E_LAUNCHER_NOTICE is no regular expression: " + notice);
  }
  std::string kept;
  bool first = true;
  for (const std::string& line : Split(err, '\n')) {
    if (regexec(&launchers, line.c_str(), 0, nullptr, 0) == 0) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  regfree(&launchers);
  return kept;
}

// The Landlock version the kernel offers this process, 0 for none.
long KernelLandlockVersion() {
  const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return version < 0 ? 0 : version;
}

// What a root without mounts of its own (a chroot's) lacks for some cases, found at the
// first case that needs it and said once: pseudo-terminals, for stdout=tty; and, for the
// cases that mount in a namespace of their own, / as a mount point, without which no
// mount can be made private (MS_PRIVATE on / fails).
struct Lacking {
  std::string terminals;
  std::string mounts;
};

const Lacking& WhatThisRootLacks() {
  static const Lacking lacking = [] {
    Lacking found;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
      found.terminals =
          "no pseudo-terminal can be opened (mount devpts on /dev/pts: mount -t devpts devpts "
          "/dev/pts)";
    }
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
    if (geteuid() == 0) {
      const pid_t child = fork();
      if (child == 0) _exit(PrivateMountNamespace() ? 0 : 1);
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        found.mounts =
            "/ is not a mount point, as in a chroot into a folder, so no mount of a case's own "
            "can be made (bind the root's folder over itself before entering it: mount --bind "
            "ROOT ROOT)";
      }
    }
    for (const std::string& lack : {found.terminals, found.mounts}) {
      if (!lack.empty()) std::printf("this root lacks what some cases need: %s\n", lack.c_str());
    }
    return found;
  }();
  return lacking;
}

// Why a case cannot run on this binary here, or "" when it can.
std::string SkipReason(const Case& c) {
  if (c.needs_sandbox && !Env("TRELVAN_E2E_NO_SANDBOX").empty()) {
    return Env("TRELVAN_E2E_NO_SANDBOX");
  }
  if (c.needs_landlock > 0) {
    if (!Env("TRELVAN_E2E_NO_SANDBOX").empty()) return Env("TRELVAN_E2E_NO_SANDBOX");
    const long version = KernelLandlockVersion();
    if (version == 0) return "the kernel offers no Landlock";
    if (version < c.needs_landlock) {
      return "the kernel's Landlock is older than version " + std::to_string(c.needs_landlock);
    }
  }
  if ((c.set_groups || !c.userns.empty() || c.private_resolv_conf || !c.hosts_line.empty() ||
       !c.resolv_conf_link.empty() || c.nscd_standin) &&
      geteuid() != 0) {
    return "supplementary groups and user namespaces of the case's own need root";
  }
  if (HasCaseFiles(c) && geteuid() != 0) return "files of the case's own over /etc need root";
  // Modules placed where the machine's loader looks for them: an emulator's loader looks
  // in the target's root instead.
  if ((!c.libc_folder.empty() || !c.loader_cache.empty() || !c.working_folder.empty()) &&
      !Env("TRELVAN_E2E_FOREIGN_LOADER").empty()) {
    return Env("TRELVAN_E2E_FOREIGN_LOADER");
  }
  if (!c.user.empty()) {
    if (geteuid() != 0) return "running a case as another user needs root";
    if (getpwnam(c.user.c_str()) == nullptr) return "there is no user " + c.user + " here";
  }
  if (c.stdout_mode == "tty" && !WhatThisRootLacks().terminals.empty()) {
    return WhatThisRootLacks().terminals;
  }
  if ((c.private_resolv_conf || !c.hosts_line.empty() || !c.resolv_conf_link.empty() ||
       c.file_capability || c.nscd_standin) &&
      !WhatThisRootLacks().mounts.empty()) {
    return WhatThisRootLacks().mounts;
  }
  if (!c.preload.empty() || c.file_capability) return Env("TRELVAN_E2E_NO_PRELOAD");
  return "";
}

// A folder for the case's own files over /etc (OverlayEtc, CaseFilesOverEtc), which any
// user may pass.
std::string MakeEtcFolder() {
  const std::string etc_folder =
      MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "etc");
  std::filesystem::permissions(etc_folder, std::filesystem::perms(0755));
  return etc_folder;
}

// The probe's IPC objects, of the user its lookup runs as, and what it is told of them
// and of the Landlock version to expect, in `with_ipc`'s environment.
std::unique_ptr<Ipc> GiveTheProbeItsTargets(const Case& c, const User* user, Case* with_ipc) {
  // The probe cannot ask the kernel once the filter is in: where the case does not say
  // which Landlock version to expect, the kernel's, or its stand-in's ("6-nosignal"
  // claims 6).
  if (!Uses(c, "TRELVAN_PROBE_LANDLOCK=")) {
    long version = KernelLandlockVersion();
    for (const std::string& word : c.env) {
      if (word.rfind("TRELVAN_LANDLOCK_STANDIN=", 0) == 0) version = std::atol(word.c_str() + 25);
    }
    with_ipc->env.push_back("TRELVAN_PROBE_LANDLOCK=" + std::to_string(version));
  }
  // Of the user the lookup runs as: for root's lookup that takes another identity, 65534.
  const User overflow{65534, 65534};
  auto ipc = std::make_unique<Ipc>(Uses(c, "TRELVAN_PROBE_FROM_ROOT=") ? &overflow : user,
                                   "trelvan-e2e-" + std::to_string(getpid()));
  with_ipc->env.push_back("TRELVAN_PROBE_SHM_ID=" + std::to_string(ipc->segment));
  with_ipc->env.push_back("TRELVAN_PROBE_MSG_ID=" + std::to_string(ipc->queue));
  with_ipc->env.push_back("TRELVAN_PROBE_MQ=" + ipc->posix_queue.substr(1));
  return ipc;
}

// The run's output, status and standard error against the case's, and with `c_result`,
// the C library's own answer's too; with nscd=standin, what nscd's socket was asked.
void CompareWithTheExpected(const Case& c, const Result& result, const Result* c_result) {
  const std::string err = ProgramsStandardError(result.err);
  // The C library's client of nscd asked the socket for the case's name (GETHOSTBYNAME,
  // 4), which the sandbox must have left it.
  if (c.nscd_standin) {
    const std::string asked = "4 " + (c.args.empty() ? std::string() : c.args[0]);
    EXPECT_NE(("\n" + result.nscd_requests).find("\n" + asked + "\n"), std::string::npos)
        << "nscd's socket was not asked \"" << asked << "\"; it received: \""
        << result.nscd_requests << "\"";
  }
  if (result.out != c.expected || result.status != c.status || !err.empty()) {
    ADD_FAILURE() << "received and expected:\n"
                  << "  status: " << result.status << ", expected " << c.status << "\n"
                  << "  standard output: " << Difference(result.out, c.expected) << "\n"
                  << "  standard error (expected empty): " << Escaped(result.err, 16000);
  }
  if (c_result != nullptr &&
      (c_result->out != c.expected || c_result->status != c.status || !c_result->err.empty())) {
    ADD_FAILURE() << "the C library's own answer (TRELVAN_E2E_C_ANSWER) is another:\n"
                  << "  status: " << c_result->status << ", expected " << c.status << "\n"
                  << "  standard output: " << Difference(c_result->out, c.expected) << "\n"
                  << "  standard error (expected empty): " << Escaped(c_result->err, 16000);
  }
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, PrintsExactlyTheExpectedOutput) {
  const Case& c = GetParam();
  const std::string skip_reason = SkipReason(c);
  if (!skip_reason.empty()) {
    // Said on a line of its own too, for the test command's count of what was skipped.
    std::printf("skipped: %s: %s\n", c.name.c_str(), skip_reason.c_str());
    GTEST_SKIP() << skip_reason;
  }
  std::unique_ptr<User> user;
  std::unique_ptr<Stage> stage;
  if (!c.user.empty()) {
    const passwd* entry = getpwnam(c.user.c_str());
    user = std::make_unique<User>(User{entry->pw_uid, entry->pw_gid});
  }
  const bool reads_tests_files =
      Uses(c, kFolderToken) || Uses(c, kNssdirToken) || Uses(c, kLocpathToken);
  // (The Windows program keeps its identity.)
  if (user != nullptr || (geteuid() == 0 && reads_tests_files && !IsWindows())) {
    stage = std::make_unique<Stage>(Uses(c, kLocpathToken));
    if (c.file_capability && !GiveFileCapability(stage->bin(), CAP_NET_BIND_SERVICE)) {
      FAIL() << "cannot give " << stage->bin() << " a file capability";
    }
    if (c.file_capability && c.judged_by_c_answer && !Env("TRELVAN_E2E_C_ANSWER").empty() &&
        !GiveFileCapability(stage->c_answer(), CAP_NET_BIND_SERVICE)) {
      FAIL() << "cannot give " << stage->c_answer() << " a file capability";
    }
    // Only the runner (root) may then read the locales: root's lookup, as 65534, could not.
    if (c.private_locales) {
      std::filesystem::permissions(stage->locpath(), std::filesystem::perms(0700));
    }
  }
  const std::string folder =
      Uses(c, kFolderToken) ? MakeFolder(stage ? stage->root() : Env("TMPDIR", "/tmp"), user.get())
                            : "";
  const std::string folder_as_made = folder.empty() ? "" : FolderState(folder);
  std::unique_ptr<UnixListener> listener;
  if (Uses(c, kAbstractToken)) listener = std::make_unique<UnixListener>(true);
  std::unique_ptr<UnixListener> path_listener;
  if (Uses(c, kSocketToken)) path_listener = std::make_unique<UnixListener>(false);
  std::string etc_folder;
  if (!c.hosts_line.empty() || !c.resolv_conf_link.empty() || HasCaseFiles(c)) {
    etc_folder = MakeEtcFolder();
  }
  std::unique_ptr<Ipc> ipc;
  Case with_ipc = c;
  if (!folder.empty()) ipc = GiveTheProbeItsTargets(c, user.get(), &with_ipc);
  const Result result =
      RunCase(with_ipc, folder, listener ? listener->name() : "",
              path_listener ? path_listener->name() : "", etc_folder, user.get(), stage.get());
  // The C library's own answer, in the same setup: the same environment, user, namespaces
  // and files of the case's own (made afresh in a folder of its own), the same folder.
  const bool c_answered = c.judged_by_c_answer && !Env("TRELVAN_E2E_C_ANSWER").empty();
  Result c_result;
  if (c_answered) {
    Case as_c = with_ipc;
    as_c.c_answer = true;
    const std::string c_etc_folder = etc_folder.empty() ? "" : MakeEtcFolder();
    c_result =
        RunCase(as_c, folder, listener ? listener->name() : "",
                path_listener ? path_listener->name() : "", c_etc_folder, user.get(), stage.get());
    if (!c_etc_folder.empty()) std::filesystem::remove_all(c_etc_folder);
  }
  if (!etc_folder.empty()) std::filesystem::remove_all(etc_folder);
  if (ipc != nullptr) {
    EXPECT_EQ(ipc->Changes(), "") << "the case reached the user's IPC objects";
  }
  if (!folder.empty()) {
    EXPECT_EQ(FolderState(folder), folder_as_made) << "the case changed its folder";
    std::filesystem::remove_all(folder);
  }
  CompareWithTheExpected(c, result, c_answered ? &c_result : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEnd);

}  // namespace
}  // namespace e2e
