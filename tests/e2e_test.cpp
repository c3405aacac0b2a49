// Runs the real trelvan binary on every case of the table in TRELVAN_E2E_CASES and
// compares its standard output byte for byte, its exit status, and its standard error,
// which must stay empty.
//
// The environment says what to run and where:
//   TRELVAN_BIN          the binary under test
//   TRELVAN_E2E_CASES    the table (tests/e2e/cases.txt)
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
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <mqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <regex.h>
#include <sched.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/expected_usage.h"

namespace {

// A case gets this long before it is stopped; the resolver's own time-outs are far shorter.
constexpr auto kCaseTimeLimit = std::chrono::seconds(60);

struct Case {
  std::string name;
  std::vector<std::string> env;
  std::string stdout_mode;     // "file", "full", "closed", "broken" or "tty"
  std::string preload;         // a library to load before all others, or ""
  int needs_landlock = 0;      // the Landlock version the kernel must offer, or 0
  bool needs_sandbox = false;  // the build's sandbox, whatever the kernel's Landlock
  std::string user;            // the user to run as, or "" for the runner's own
  std::vector<gid_t> groups;   // with set_groups, the supplementary groups to run with
  bool set_groups = false;
  std::string userns;  // the kind of user namespace to run in (MapUserNamespace), or ""
  bool private_resolv_conf = false;  // resolv.conf for root only (BindPrivateResolvConf)
  bool ambient_capability = false;   // with user, CAP_NET_BIND_SERVICE kept as an ambient one
  bool file_capability = false;      // the staged binary with CAP_NET_BIND_SERVICE on the file
  std::string hosts_line;            // the hosts line of the case's own /etc (OverlayEtc), or ""
  std::string resolv_conf_link;  // "link" or "relative-link": resolv.conf out of /etc (OverlayEtc)
  bool nscd_standin = false;     // nscd's socket in the case's mount namespace (NscdStandIn)
  bool private_locales = false;  // the staged copy of {LOCPATH} for its owner alone
  bool judged_by_c_answer = false;  // the C library's own answer must be the expected one too
  bool c_answer = false;            // this run is of that program (RunCase)
  bool nsswitch_given = false;      // nsswitch.conf is the case's own (CaseFilesOverEtc)
  std::string nsswitch;             // with nsswitch_given, its whole text
  bool no_nsswitch = false;         // no nsswitch.conf at all
  std::string resolv_conf_text;     // the whole of the case's own resolv.conf, or ""
  std::string loader_cache;         // a library that only the case's loader cache names
  std::string working_folder;       // FILE[:FOLDER]: a library in a working folder of its own
  std::string machine;              // a container that systemd-machined knows, by name
  // FILE[:FOLDER] each: libraries placed in the C library's own folder (PlaceLibraries).
  std::vector<std::string> libc_folder;
  bool system_locales = false;  // the test locales in the system's folder of locales
  std::string dns_server;       // an address of a network of its own, with a DNS server
  std::vector<std::string> args;
  std::string expected;
  int status = 0;
};

std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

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

std::vector<Case> LoadCases() {
  std::vector<Case> cases;
  std::ifstream in(Env("TRELVAN_E2E_CASES"));
  if (!in) throw std::runtime_error("cannot read the table named in TRELVAN_E2E_CASES");
  const std::string group = Env("TRELVAN_E2E_GROUP", "host");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() != 6) throw std::runtime_error("not six columns: " + line);
    // A group may be narrowed to one platform: "ns/posix".
    const std::size_t slash = f[1].find('/');
    if (f[1].substr(0, slash) != group) continue;
    if (slash != std::string::npos &&
        f[1].substr(slash + 1) != Env("TRELVAN_E2E_PLATFORM", "posix")) {
      continue;
    }
    Case c;
    c.name = f[0];
    c.stdout_mode = "file";
    if (f[2] != "-") {
      for (const std::string& word : Split(f[2], ' ')) {
        if (word.rfind("stdout=", 0) == 0) {
          c.stdout_mode = word.substr(7);
        } else if (word.rfind("preload=", 0) == 0) {
          c.preload = Unescape(word.substr(8));
        } else if (word == "needs=sandbox") {
          c.needs_sandbox = true;
        } else if (word.rfind("needs=landlock", 0) == 0) {
          c.needs_landlock = word.size() > 14 ? std::stoi(word.substr(14)) : 1;
        } else if (word.rfind("user=", 0) == 0) {
          c.user = word.substr(5);
        } else if (word.rfind("groups=", 0) == 0) {
          c.set_groups = true;
          for (const std::string& group : Split(word.substr(7), ',')) {
            c.groups.push_back(static_cast<gid_t>(std::stoul(group)));
          }
        } else if (word == "ambient=CAP_NET_BIND_SERVICE") {
          c.ambient_capability = true;
        } else if (word == "file-capability=CAP_NET_BIND_SERVICE") {
          c.file_capability = true;
        } else if (word == "resolv.conf=0600") {
          c.private_resolv_conf = true;
        } else if (word == "locales=0700") {
          c.private_locales = true;
        } else if (word == "resolv.conf=link" || word == "resolv.conf=relative-link") {
          c.resolv_conf_link = word.substr(12);
        } else if (word == "nscd=standin") {
          c.nscd_standin = true;
        } else if (word == "c-answer") {
          c.judged_by_c_answer = true;
        } else if (word == "nsswitch=(none)") {
          c.no_nsswitch = true;
        } else if (word.rfind("nsswitch=", 0) == 0) {
          c.nsswitch_given = true;
          c.nsswitch = Unescape(word.substr(9));
        } else if (word.rfind("resolv.conf=", 0) == 0) {
          c.resolv_conf_text = Unescape(word.substr(12));
        } else if (word.rfind("ld.so.cache=", 0) == 0) {
          c.loader_cache = word.substr(12);
        } else if (word.rfind("libc-folder=", 0) == 0) {
          c.libc_folder.push_back(word.substr(12));
        } else if (word.rfind("working-folder=", 0) == 0) {
          c.working_folder = word.substr(15);
        } else if (word.rfind("machine=", 0) == 0) {
          c.machine = word.substr(8);
        } else if (word == "locales=system") {
          c.system_locales = true;
        } else if (word.rfind("dns-server=", 0) == 0) {
          c.dns_server = word.substr(11);
        } else if (word.rfind("hosts=", 0) == 0) {
          c.hosts_line = word.substr(6);
          for (char& ch : c.hosts_line) ch = ch == ',' ? ' ' : ch;
        } else if (word.rfind("userns=", 0) == 0) {
          c.userns = word.substr(7);
        } else {
          c.env.push_back(Unescape(word));
        }
      }
    }
    if (f[3] != "(none)") {
      for (const std::string& word : Split(f[3], ' ')) {
        c.args.push_back(word == "''" ? "" : Unescape(word));
      }
    }
    c.expected = f[4] == "(nothing)" ? "" : Unescape(f[4]);
    if (IsWindows()) {
      std::string crlf;
      for (const char ch : c.expected)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      c.expected = crlf;
    }
    c.status = std::stoi(f[5]);
    cases.push_back(c);
  }
  return cases;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

class UnixListener {
 public:
  explicit UnixListener(bool abstract)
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
  ~UnixListener() {
    close(fd_);
    if (!abstract_) unlink(name_.c_str());
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  const std::string& name() const { return name_; }

 private:
  bool abstract_;
  std::string name_;
  int fd_ = -1;
};

// The user a case runs as.
struct User {
  uid_t uid;
  gid_t gid;
};

std::string MakeTemporaryFolder(const std::string& parent, const std::string& kind) {
  std::string path = parent + "/trelvan-e2e-" + kind + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot make " + path);
  return path;
}

// The case's folder, in `parent`, owned by `user` (but for the file of mode 0 and a file
// of mode 0600, which stay the runner's), so that only the sandbox can refuse what the
// case tries in it. Run as the runner (root), whose lookup takes another identity, the
// folder is one that every user can read.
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

// What a fault could change in a folder without writing a byte, and what it holds, entry
// by entry, sorted: the name, the type and mode, the owner, the size, the times of the
// last change of contents and of state (the second moves with every change of mode,
// owner, extended attribute or attribute flag), the extended attributes with their
// values, the attribute flags, and a file's contents.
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

// A case run as another user, and one run as root that reads the tests' files during its
// lookup (whose lookup then runs as the overflow user), runs a copy of the binary, of the
// tests' libraries and, where it uses them, of the test locales, in a folder that any user
// can reach, wherever the build folder is. Removed with the case.
class Stage {
 public:
  // In TRELVAN_E2E_STAGE_PARENT where it is set (the test command's own folder in /tmp,
  // which it removes however a runner ended), else in /tmp.
  explicit Stage(bool with_locales)
      : root_(MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "user")) {
    namespace fs = std::filesystem;
    fs::permissions(root_, fs::perms(0755));
    fs::create_directory(root_ + "/lib");
    fs::copy_file(Env("TRELVAN_BIN"), bin());
    if (!Env("TRELVAN_E2E_C_ANSWER").empty()) {
      fs::copy_file(Env("TRELVAN_E2E_C_ANSWER"), c_answer());
    }
    for (const auto& entry : fs::directory_iterator(Env("TRELVAN_E2E_NSSDIR"))) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.rfind("lib", 0) == 0 &&
          name.find(".so") != std::string::npos) {
        fs::copy_file(entry.path(), nssdir() + "/" + name);
      }
    }
    if (with_locales) fs::copy(Env("TRELVAN_TEST_LOCPATH"), locpath(), fs::copy_options::recursive);
  }
  ~Stage() { std::filesystem::remove_all(root_); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  const std::string& root() const { return root_; }
  std::string bin() const { return root_ + "/trelvan"; }
  std::string c_answer() const { return root_ + "/c-answer"; }
  std::string nssdir() const { return root_ + "/lib"; }
  std::string locpath() const { return root_ + "/locales"; }

 private:
  std::string root_;
};

// A pseudo-terminal in raw mode, so that what the case writes arrives unchanged.
struct Terminal {
  int master = -1;
  int slave = -1;  // the runner's own descriptor, to see the input queue
  std::string slave_path;
};

Terminal OpenTerminal() {
  Terminal t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  t.slave_path = ptsname(t.master);
  t.slave = open(t.slave_path.c_str(), O_RDWR | O_NOCTTY);
  termios settings;
  if (t.slave < 0 || tcgetattr(t.slave, &settings) != 0) {
    throw std::runtime_error("cannot open " + t.slave_path);
  }
  cfmakeraw(&settings);
  tcsetattr(t.slave, TCSANOW, &settings);
  return t;
}

// A session keyring of the case's own, holding a key that the probe must not reach.
void JoinKeyringWithSecret() {
  constexpr long kJoinSessionKeyring = 1;      // KEYCTL_JOIN_SESSION_KEYRING
  constexpr long kKeySpecSessionKeyring = -3;  // KEY_SPEC_SESSION_KEYRING
  if (syscall(SYS_keyctl, kJoinSessionKeyring, nullptr) >= 0) {
    syscall(SYS_add_key, "user", "trelvan-probe-secret", "secret", 6L, kKeySpecSessionKeyring);
  }
}

// Gives the user namespace of `pid` the maps of `kind`: "setgroups-denied" maps root and
// the overflow ids and denies setgroups; "no-overflow-ids" maps root alone;
// "overflow-group-only" maps root and the overflow group, not the overflow user;
// "a-group-unmapped" maps root and the overflow ids and allows setgroups, so that any
// other supplementary group reads as the overflow group. Root of
// each is root outside; the overflow ids are 65534 outside too.
bool MapUserNamespace(pid_t pid, const std::string& kind) {
  const auto write_file = [pid](const char* name, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return written;
  };
  const std::string root = "0 0 1\n";
  const std::string root_and_overflow = "0 0 1\n65534 65534 1\n";
  if (kind == "setgroups-denied") {
    return write_file("setgroups", "deny") && write_file("uid_map", root_and_overflow) &&
           write_file("gid_map", root_and_overflow);
  }
  if (kind == "no-overflow-ids") {
    return write_file("uid_map", root) && write_file("gid_map", root);
  }
  if (kind == "overflow-group-only") {
    return write_file("uid_map", root) && write_file("gid_map", root_and_overflow);
  }
  if (kind == "a-group-unmapped") {
    // Root and the overflow ids, setgroups allowed: the case's other groups read as 65534.
    return write_file("uid_map", root_and_overflow) && write_file("gid_map", root_and_overflow);
  }
  return false;
}

// A mount namespace of the calling process's own, whose mounts the rest of the machine
// does not see.
bool PrivateMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a mount namespace of the calling process's own, a copy of /etc/resolv.conf of mode
// 0600 in `folder` (the case's stage), bound over the real one, which the rest of the
// machine keeps seeing.
bool BindPrivateResolvConf(const std::string& folder) {
  const std::string copy = folder + "/resolv.conf";
  std::ofstream(copy) << ReadFile("/etc/resolv.conf");
  return chmod(copy.c_str(), 0600) == 0 && PrivateMountNamespace() &&
         mount(copy.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// In a mount namespace of the calling process's own, /etc as the machine has it with the
// case's files over it: an overlay whose upper layer is in `folder`, holding the hosts
// line `hosts_line` in nsswitch.conf where it is not empty, and with `resolv_link`
// resolv.conf as a link to `folder`/run/resolv.conf, which adds a search domain (so that
// an answer shows whether the file was read): "link" by its absolute path,
// "relative-link" by a path relative to /etc, as systemd-resolved's
// ../run/systemd/resolve/stub-resolv.conf is. The namespace's hosts, resolv.conf and
// nsswitch.conf, bound over /etc's own, which the overlay's lower layer does not show,
// are copied into it.
bool OverlayEtc(const std::string& folder, const std::string& hosts_line,
                const std::string& resolv_link) {
  namespace fs = std::filesystem;
  const std::string upper = folder + "/upper";
  const std::string work = folder + "/work";
  const std::string run = folder + "/run";
  for (const std::string& path : {upper, work, run}) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms(0755));
  }
  std::ofstream(upper + "/hosts") << ReadFile("/etc/hosts");
  const std::string resolv_conf = ReadFile("/etc/resolv.conf");
  if (!resolv_link.empty()) {
    std::ofstream(run + "/resolv.conf") << resolv_conf << "search trelvan.test\n";
    // From /etc, "../" leads to /, and the rest is the absolute path without its "/".
    const std::string target =
        resolv_link == "relative-link" ? ".." + run + "/resolv.conf" : run + "/resolv.conf";
    if (symlink(target.c_str(), (upper + "/resolv.conf").c_str()) != 0) {
      return false;
    }
  } else {
    std::ofstream(upper + "/resolv.conf") << resolv_conf;
  }
  if (hosts_line.empty()) {
    std::ofstream(upper + "/nsswitch.conf") << ReadFile("/etc/nsswitch.conf");
  } else {
    std::ofstream(upper + "/nsswitch.conf") << "hosts: " << hosts_line << "\n";
  }
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  return PrivateMountNamespace() && mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

// The binary at `path` given `capability` as a file capability, permitted and effective,
// as setcap cap_net_bind_service+ep would: the program then runs in the loader's secure
// mode, which loads modules from the system's folders alone and drops LD_LIBRARY_PATH.
bool GiveFileCapability(const std::string& path, int capability) {
  struct {
    std::uint32_t magic_etc;
    struct {
      std::uint32_t permitted;
      std::uint32_t inheritable;
    } data[2];
  } caps{0x02000000U /* VFS_CAP_REVISION_2 */ | 0x1U /* VFS_CAP_FLAGS_EFFECTIVE */, {}};
  caps.data[capability / 32].permitted = 1U << (capability % 32);
  return setxattr(path.c_str(), "security.capability", &caps, sizeof caps, 0) == 0;
}

// In a mount namespace of the calling process's own, the folder of the C library with
// the tests' probe module in it too (an overlay whose upper layer is in `folder`), so that
// a program in the loader's secure mode finds it there.
bool OverlayLibraryFolder(const std::string& folder, const std::string& nssdir) {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  const std::string libraries = fs::canonical(fs::path(info.dli_fname).parent_path()).string();
  const std::string upper = folder + "/libraries";
  const std::string work = folder + "/libraries-work";
  fs::create_directory(upper);
  fs::create_directory(work);
  fs::copy_file(nssdir + "/libnss_trelvanprobe.so.2", upper + "/libnss_trelvanprobe.so.2");
  const std::string options = "lowerdir=" + libraries + ",upperdir=" + upper + ",workdir=" + work;
  return PrivateMountNamespace() &&
         mount("overlay", libraries.c_str(), "overlay", 0, options.c_str()) == 0;
}

bool KeepAmbientCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  const unsigned bit = 1U << (capability % 32);
  sets[capability / 32].permitted = bit;
  sets[capability / 32].effective = bit;
  sets[capability / 32].inheritable = bit;
  return syscall(SYS_capset, &header, sets) == 0 &&
         prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) == 0;
}

// Whether a word of the case's environment holds `token`.
bool Uses(const Case& c, const char* token) {
  for (const std::string& word : c.env) {
    if (word.find(token) != std::string::npos) return true;
  }
  return false;
}

// What a fault inside the program could change in its parent, a process of the same
// user outside it: the parent's limits, priorities, processors and scheduling, and the
// signals it received (the probe's are SIGURG).
volatile sig_atomic_t signals_received = 0;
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

// A SysV shared-memory segment, a SysV message queue and a POSIX message queue of the
// case's user (mode 0600), which the probe tries to reach; the runner checks afterwards
// that they are as they were, and removes them.
struct Ipc {
  int segment = -1;
  int queue = -1;
  std::string posix_queue;

  Ipc(const User* user, const std::string& name) : posix_queue("/" + name) {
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
  ~Ipc() {
    shmctl(segment, IPC_RMID, nullptr);
    msgctl(queue, IPC_RMID, nullptr);
    mq_unlink(posix_queue.c_str());
  }
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // "" when all three are as they were made.
  std::string Changes() const {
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
};

// Whether the case has files of its own over the system's beyond the hosts line and
// resolv.conf's link: those of CaseFilesOverEtc, PlaceLibraries, ShowMachine and the
// working folder.
bool HasCaseFiles(const Case& c) {
  return c.nsswitch_given || c.no_nsswitch || !c.resolv_conf_text.empty() ||
         !c.loader_cache.empty() || !c.libc_folder.empty() || !c.working_folder.empty() ||
         !c.machine.empty() || c.system_locales || !c.dns_server.empty();
}

// `relative`'s folders made in `base`, each of mode 0755 (whatever the runner's umask),
// so that any user the lookup runs as may pass.
bool MakeFolders(const std::string& base, const std::string& relative) {
  std::string path = base;
  for (const std::string& part : Split(relative, '/')) {
    if (part.empty()) continue;
    path += "/" + part;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (chmod(path.c_str(), 0755) != 0) return false;
  }
  return true;
}

// A directive's FILE[:FOLDER]: the tests' library FILE (in TRELVAN_E2E_NSSDIR) copied under
// its own name into `base`/FOLDER (`base` itself without one). The path of the copy, or ""
// where it could not be made.
std::string PlaceLibrary(const std::string& placement, const std::string& base) {
  namespace fs = std::filesystem;
  const std::size_t colon = placement.find(':');
  const fs::path file = fs::path(Env("TRELVAN_E2E_NSSDIR")) / placement.substr(0, colon);
  const std::string folder = colon == std::string::npos ? "" : placement.substr(colon + 1);
  if (!MakeFolders(base, folder)) return "";
  const fs::path copy = fs::path(base) / folder / file.filename();
  std::error_code error;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
  return error ? "" : copy.string();
}

// The loader's cache in the format of glibc 2.32 and later (a header of 48 bytes, entries
// of 24: flags, the offsets of the name and of the path from the file's start, an unused
// word, eight bytes of hardware capabilities; then the strings), at `path`: the library
// `module` under its file name, and enough entries of libraries that exist nowhere, of
// long paths, for more than 512 KiB in all, as a machine with many libraries or long
// folders has. The loader looks a name up by halves, in the order ldconfig writes the
// entries: descending, as the loader compares names (a run of digits as a number); names
// of one prefix and numbers of one width sort the same way byte by byte. Each entry takes
// the flags of the C library's entry in the machine's own cache (the architecture's).
bool WriteLoaderCache(const std::string& path, const std::string& module) {
  constexpr std::size_t kHeader = 48;
  constexpr std::size_t kEntry = 24;
  constexpr char kMagic[] = "glibc-ld.so.cache1.1";
  std::int32_t flags = 0x0303;  // an ELF library of x86-64's C library, where none is found
  const std::string machines = ReadFile("/etc/ld.so.cache");
  std::uint32_t count = 0;
  if (machines.size() > kHeader && machines.compare(0, 20, kMagic) == 0) {
    std::memcpy(&count, machines.data() + 20, sizeof count);
    for (std::size_t i = 0; i < count && kHeader + kEntry * (i + 1) <= machines.size(); ++i) {
      const char* entry = machines.data() + kHeader + kEntry * i;
      std::uint32_t key = 0;
      std::memcpy(&key, entry + 4, sizeof key);
      if (key < machines.size() && std::strcmp(machines.c_str() + key, "libc.so.6") == 0) {
        std::memcpy(&flags, entry, sizeof flags);
        break;
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> libraries;
  libraries.emplace_back(std::filesystem::path(module).filename().string(), module);
  const std::string far = "/opt/trelvan-e2e/" + std::string(200, 'p') + "/";
  for (int i = 0; i < 2400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "libtrelvanpad%05d.so.1", i);
    libraries.emplace_back(name, far + name);
  }
  std::sort(libraries.begin(), libraries.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string entries;
  std::string strings;
  const std::size_t strings_at = kHeader + kEntry * libraries.size();
  const auto put = [](std::string* to, const void* bytes, std::size_t size) {
    to->append(static_cast<const char*>(bytes), size);
  };
  for (const auto& [name, where] : libraries) {
    const auto key = static_cast<std::uint32_t>(strings_at + strings.size());
    strings += name + '\0';
    const auto value = static_cast<std::uint32_t>(strings_at + strings.size());
    strings += where + '\0';
    const std::uint32_t unused = 0;
    const std::uint64_t hwcap = 0;
    put(&entries, &flags, 4);
    put(&entries, &key, 4);
    put(&entries, &value, 4);
    put(&entries, &unused, 4);
    put(&entries, &hwcap, 8);
  }
  std::string header(kMagic, 20);
  const auto libraries_count = static_cast<std::uint32_t>(libraries.size());
  const auto strings_size = static_cast<std::uint32_t>(strings.size());
  put(&header, &libraries_count, 4);
  put(&header, &strings_size, 4);
  header.append(kHeader - header.size(), '\0');  // no byte order said, no extension
  std::ofstream out(path, std::ios::binary);
  out << header << entries << strings;
  return static_cast<bool>(out.flush());
}

// In the mount namespace that OverlayEtc made, the case's own files over /etc as it left
// it, a second overlay whose upper layer is in `folder`: nsswitch.conf whole
// (nsswitch=TEXT) or none at all (nsswitch=(none): a whiteout, a character device 0/0,
// hides the lower layers' file), resolv.conf whole (resolv.conf=TEXT), and a loader cache
// of more than 512 KiB naming the library FILE (ld.so.cache=FILE) copied into
// `folder`/cached, a folder the loader searches through that cache alone.
bool CaseFilesOverEtc(const std::string& folder, const Case& c) {
  const std::string upper = folder + "/case-upper";
  const std::string work = folder + "/case-work";
  if (!MakeFolders(folder, "case-upper") || !MakeFolders(folder, "case-work")) return false;
  if (c.no_nsswitch) {
    if (mknod((upper + "/nsswitch.conf").c_str(), S_IFCHR | 0, makedev(0, 0)) != 0) return false;
  } else if (c.nsswitch_given) {
    std::ofstream(upper + "/nsswitch.conf", std::ios::binary) << c.nsswitch;
  }
  if (!c.resolv_conf_text.empty()) {
    std::ofstream(upper + "/resolv.conf", std::ios::binary) << c.resolv_conf_text;
  }
  if (!c.loader_cache.empty()) {
    const std::string module = PlaceLibrary(c.loader_cache + ":cached", folder);
    if (module.empty() || !WriteLoaderCache(upper + "/ld.so.cache", module)) return false;
  }
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  return mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

// In the process's mount namespace, the folder of the C library with the libraries of
// libc-folder=FILE[:FOLDER] in it too, each in its FOLDER below it (an overlay whose upper
// layer is in `folder`), where the loader finds them without LD_LIBRARY_PATH, in its
// default folders or in their subfolders (glibc-hwcaps/x86-64-v2, tls, the platform's).
bool PlaceLibraries(const std::string& folder, const std::vector<std::string>& placements) {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  const std::string libraries = fs::canonical(fs::path(info.dli_fname).parent_path()).string();
  if (!MakeFolders(folder, "libc-upper") || !MakeFolders(folder, "libc-work")) return false;
  for (const std::string& placement : placements) {
    if (PlaceLibrary(placement, folder + "/libc-upper").empty()) return false;
  }
  const std::string options = "lowerdir=" + libraries + ",upperdir=" + folder +
                              "/libc-upper,workdir=" + folder + "/libc-work";
  return mount("overlay", libraries.c_str(), "overlay", 0, options.c_str()) == 0;
}

// In the process's mount namespace, the locales built for the tests (TRELVAN_TEST_LOCPATH)
// in the system's own folder of locales too (an overlay of the two, read only), where the
// C library finds them without LOCPATH, as it finds those the machine has made.
bool ShowSystemLocales() {
  const std::string options = "lowerdir=" + Env("TRELVAN_TEST_LOCPATH") + ":/usr/lib/locale";
  return mount("overlay", "/usr/lib/locale", "overlay", MS_RDONLY, options.c_str()) == 0;
}

// A network namespace of the calling process's own, its loopback up and holding the IPv6
// address `address` too (a link-local one, which resolv.conf names with its interface:
// fe80::1%lo), on whose port 53 this process answers DNS while the program, its child,
// runs (the function returns in the child alone); then it ends with the program's
// status. Each query for an IPv4 address gets 192.0.2.250; any other, no data.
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

// In the process's mount namespace, the state file /run/systemd/machines/`name` that
// systemd-machined keeps for a container it runs: a file system of the case's own over
// the deepest of those folders that exists, with the rest made in it.
bool ShowMachine(const std::string& name) {
  std::string at = "/run/systemd/machines";
  while (at.rfind('/') > 0 && access(at.c_str(), F_OK) != 0) at.erase(at.rfind('/'));
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
      !MakeFolders(at, std::string("/run/systemd/machines").substr(at.size()))) {
    return false;
  }
  std::ofstream(std::string("/run/systemd/machines/") + name)
      << "NAME=" << name << "\nSCOPE=machine-" << name << ".scope\nCLASS=container\n";
  return chmod(("/run/systemd/machines/" + name).c_str(), 0644) == 0;
}

// nscd's socket, as the C library's client of nscd finds it at /var/run/nscd/socket in a
// case's mount namespace (ShowNscdSocket), where a machine that runs nscd has it: a unix
// socket of the runner's, served by a process of its own that notes each request ("TYPE
// KEY" a line) and closes the connection without an answer, as a daemon that has gone
// away would; the client then asks the sources itself. A request of the runner's own,
// of type -1, marks the end: once it is served, so is every request before it.
class NscdStandIn {
 public:
  NscdStandIn()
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
  ~NscdStandIn() {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    std::filesystem::remove_all(folder_);
  }
  NscdStandIn(const NscdStandIn&) = delete;
  NscdStandIn& operator=(const NscdStandIn&) = delete;
  const std::string& socket_path() const { return socket_; }

  // Every request received, once the end's request has been served.
  std::string Requests() const {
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

 private:
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_.size() >= sizeof address.sun_path) throw std::runtime_error("too long: " + socket_);
    socket_.copy(address.sun_path, socket_.size());
    return address;
  }

  // The client's request: its header (the protocol's version, the request's type, the
  // key's length), then the key, terminated.
  void Serve(int listener) const {
    for (;;) {
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::int32_t header[3] = {};
      char key[1024] = {};
      std::size_t got = 0;
      for (ssize_t n;
           got < sizeof header &&
           (n = read(client, reinterpret_cast<char*>(header) + got, sizeof header - got)) > 0;) {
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

  std::string folder_;
  std::string socket_;
  std::string log_;
  pid_t server_ = -1;
};

// In a mount namespace of the calling process's own, the folder /var/run leads to (/run)
// an empty one but for nscd/socket, `socket` bound over it: nscd's socket where the C
// library's client looks for it, for this process alone.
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

  std::vector<std::string> argv_words;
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
  std::vector<std::string> env_words = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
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

  std::vector<char*> argv;
  for (std::string& word : argv_words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);
  const std::string program = argv_words.front();

  const bool probe = !folder.empty();
  Terminal terminal;
  if (c.stdout_mode == "tty") terminal = OpenTerminal();

  const pid_t pid = fork();
  if (pid == 0) {
    // A case that ends abnormally leaves no core file behind.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (c.stdout_mode == "tty") {
      // A session of its own, whose controlling terminal is the pseudo-terminal, as
      // standard input and output.
      setsid();
      const int tty = open(terminal.slave_path.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(126);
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
      if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(126);
      close(nothing);
    }
    if (c.stdout_mode == "closed") {
      close(STDOUT_FILENO);
    } else if (c.stdout_mode == "broken") {
      // A pipe whose reader has gone before the first write, with SIGPIPE at its default
      // as a shell would leave it.
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      close(ends[0]);
      dup2(ends[1], STDOUT_FILENO);
      signal(SIGPIPE, SIG_DFL);
    } else if (c.stdout_mode == "full") {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
    } else {
      dup2(out_fd, STDOUT_FILENO);
    }
    dup2(err_fd, STDERR_FILENO);
    if (probe) JoinKeyringWithSecret();
    // The probe's working folder is its case's folder, which stands for a home folder.
    if (probe && chdir(folder.c_str()) != 0) _exit(126);
    if (c.set_groups && setgroups(c.groups.size(), c.groups.data()) != 0) _exit(126);
    if (c.private_resolv_conf && (stage == nullptr || !BindPrivateResolvConf(stage->root()))) {
      _exit(126);
    }
    if (!etc_folder.empty() && !OverlayEtc(etc_folder, c.hosts_line, c.resolv_conf_link)) {
      _exit(126);
    }
    // Where resolv.conf is a link relative to /etc, a folder of the case's own as the
    // working folder (the probe's is its folder), from which that path leads nowhere.
    if (c.resolv_conf_link == "relative-link" && !probe) {
      const std::string elsewhere = etc_folder + "/elsewhere";
      if (mkdir(elsewhere.c_str(), 0755) != 0 || chdir(elsewhere.c_str()) != 0) _exit(126);
    }
    if (nscd != nullptr && !ShowNscdSocket(nscd->socket_path())) _exit(126);
    if (HasCaseFiles(c) &&
        (!CaseFilesOverEtc(etc_folder, c) ||
         (!c.libc_folder.empty() && !PlaceLibraries(etc_folder, c.libc_folder)) ||
         (!c.machine.empty() && !ShowMachine(c.machine)))) {
      _exit(126);
    }
    // A working folder of the case's own, holding a library where a source's name makes
    // a path of the module's name.
    if (!c.working_folder.empty() &&
        (!MakeFolders(etc_folder, "working") ||
         PlaceLibrary(c.working_folder, etc_folder + "/working").empty() ||
         chdir((etc_folder + "/working").c_str()) != 0)) {
      _exit(126);
    }
    if ((c.system_locales && !ShowSystemLocales()) ||
        (!c.dns_server.empty() && !ServeDnsInANetworkOfItsOwn(c.dns_server))) {
      _exit(126);
    }
    if (c.file_capability &&
        (stage == nullptr || !OverlayLibraryFolder(stage->root(), stage->nssdir()))) {
      _exit(126);
    }
    if (c.ambient_capability && prctl(PR_SET_KEEPCAPS, 1) != 0) _exit(126);
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      _exit(126);
    }
    // An ordinary user's process with a capability, as a service's AmbientCapabilities=
    // gives one: kept across setuid, made inheritable, raised into the ambient set, which
    // the program then starts with.
    if (c.ambient_capability && !KeepAmbientCapability(CAP_NET_BIND_SERVICE)) _exit(126);

    if (probe || !c.userns.empty()) {
      // The program's parent, which the probe may neither signal nor read, and which
      // gives a user namespace of the program's its maps.
      int ready[2], go[2];
      if (pipe(ready) != 0 || pipe(go) != 0) _exit(126);
      // Where root's lookup takes the overflow identity, the parent takes it too once the
      // program is forked, before the program may start: the probe's target is then a
      // process of the user its lookup runs as.
      const bool overflow_parent = probe && c.userns.empty() && Uses(c, "TRELVAN_PROBE_FROM_ROOT=");
      struct sigaction count {};
      count.sa_handler = CountSignal;
      sigaction(SIGURG, &count, nullptr);
      const pid_t program_pid = fork();
      if (program_pid < 0) _exit(126);
      char byte = 0;
      if (program_pid > 0) {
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
          const std::string said = "the program's parent changed: before " + state_before +
                                   ", after " + state_after + "\n";
          if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(125);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      close(ready[0]);
      close(go[1]);
      signal(SIGURG, SIG_DFL);
      if (!c.userns.empty() && unshare(CLONE_NEWUSER) != 0) {
        // The kernel refuses a user namespace: user.max_user_namespaces at 0 (ENOSPC), an
        // AppArmor or container policy against them (EPERM, EACCES).
        const std::string said =
            std::string(
                "this case needs a user namespace, which the kernel refuses here: "
                "unshare(CLONE_NEWUSER): ") +
            std::strerror(errno) + " (user.max_user_namespaces, an AppArmor or container policy)\n";
        if (write(STDERR_FILENO, said.data(), said.size()) < 0) _exit(125);
        _exit(126);
      }
      if (!c.userns.empty() && write(ready[1], &byte, 1) != 1) _exit(126);
      close(ready[1]);
      if (read(go[0], &byte, 1) != 1) _exit(126);
      close(go[0]);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);

  Result result;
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
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.status = 128 + WTERMSIG(wait_status);
  }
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

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public testing::TestWithParam<Case> {};

TEST(Usage, TheConfiguredVersionAndYearLookRight) {
  EXPECT_EQ(trelvan::expected::UsageConfigurationProblem(), "");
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
  if (!c.hosts_line.empty() || !c.resolv_conf_link.empty()) {
    etc_folder = MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "etc");
    std::filesystem::permissions(etc_folder, std::filesystem::perms(0755));
  }
  if (etc_folder.empty() && HasCaseFiles(c)) {
    etc_folder = MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "etc");
    std::filesystem::permissions(etc_folder, std::filesystem::perms(0755));
  }
  std::unique_ptr<Ipc> ipc;
  Case with_ipc = c;
  if (!folder.empty()) {
    // The probe cannot ask the kernel once the filter is in: where the case does not say
    // which Landlock version to expect, the kernel's, or its stand-in's ("6-nosignal"
    // claims 6).
    if (!Uses(c, "TRELVAN_PROBE_LANDLOCK=")) {
      long version = KernelLandlockVersion();
      for (const std::string& word : c.env) {
        if (word.rfind("TRELVAN_LANDLOCK_STANDIN=", 0) == 0) version = std::atol(word.c_str() + 25);
      }
      with_ipc.env.push_back("TRELVAN_PROBE_LANDLOCK=" + std::to_string(version));
    }
    // Of the user the lookup runs as: for root's lookup that takes another identity, 65534.
    const User overflow{65534, 65534};
    ipc = std::make_unique<Ipc>(Uses(c, "TRELVAN_PROBE_FROM_ROOT=") ? &overflow : user.get(),
                                "trelvan-e2e-" + std::to_string(getpid()));
    with_ipc.env.push_back("TRELVAN_PROBE_SHM_ID=" + std::to_string(ipc->segment));
    with_ipc.env.push_back("TRELVAN_PROBE_MSG_ID=" + std::to_string(ipc->queue));
    with_ipc.env.push_back("TRELVAN_PROBE_MQ=" + ipc->posix_queue.substr(1));
  }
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
    std::string c_etc_folder;
    if (!etc_folder.empty()) {
      c_etc_folder = MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "etc");
      std::filesystem::permissions(c_etc_folder, std::filesystem::perms(0755));
    }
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
  if (c_answered &&
      (c_result.out != c.expected || c_result.status != c.status || !c_result.err.empty())) {
    ADD_FAILURE() << "the C library's own answer (TRELVAN_E2E_C_ANSWER) is another:\n"
                  << "  status: " << c_result.status << ", expected " << c.status << "\n"
                  << "  standard output: " << Difference(c_result.out, c.expected) << "\n"
                  << "  standard error (expected empty): " << Escaped(c_result.err, 16000);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEnd);

}  // namespace
