// The decision of reach.h. Every file is read and every path tried through syscall(2), as
// in sandbox_linux.cpp, so that the decision binds no symbol of the C library's; it
// allocates nothing.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "sandbox/reach.h"
#include "sandbox/sources.h"

namespace trelvan::sandbox {
namespace {

// Where the C library's client of nscd finds the daemon; it asks nscd before any source.
constexpr char kNscdSocket[] = "/var/run/nscd/socket";
// The files the C library's resolver reads; RESOLV_HOST_CONF names another host.conf.
constexpr const char* kResolverFiles[] = {"/etc/nsswitch.conf", "/etc/hosts", "/etc/resolv.conf"};
constexpr char kHostConf[] = "/etc/host.conf";
// The folders the loader may take libraries from besides /usr: each either a folder of its
// own or a link, into /usr on every system that merged them.
constexpr const char* kLibraryFolders[] = {"/lib", "/lib64", "/lib32", "/libx32"};
// The folders where the loader looks after its cache, for a module the cache does not
// name.
constexpr const char* kDefaultFolders[] = {"/lib/" TRELVAN_MULTIARCH,
                                           "/usr/lib/" TRELVAN_MULTIARCH,
                                           "/lib64",
                                           "/usr/lib64",
                                           "/lib",
                                           "/usr/lib"};

struct State {
  Reach reach;
  char strings[8192];  // the paths made here: folders of links' targets and of modules
  std::size_t used;
  char text[16384];  // /etc/nsswitch.conf
  bool library_folder_covered[sizeof kLibraryFolders / sizeof kLibraryFolders[0]];
  bool room;  // false once a rule or a string did not fit: reading is then not restricted
};

State state;

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* Variable(char** environment, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

// A copy of `length` bytes of `text`, terminated, in the state's strings.
const char* Keep(const char* text, std::size_t length) {
  if (length >= sizeof state.strings - state.used) {
    state.room = false;
    return nullptr;
  }
  char* copy = state.strings + state.used;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  state.used += length + 1;
  return copy;
}

void Allow(const char* path, bool folder) {
  Reach& reach = state.reach;
  if (path == nullptr || reach.rule_count == kMostReadRules) {
    state.room = false;
    return;
  }
  reach.rules[reach.rule_count++] = {path, folder};
}

// The folder that holds `path`, a path with a folder in it.
void AllowFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return;
  Allow(slash == path ? "/" : Keep(path, static_cast<std::size_t>(slash - path)), true);
}

// Whether the rules for the system's folders already cover `path`, an absolute path
// without "..".
bool Covered(const char* path, bool etc_folder) {
  if (path[0] != '/' || std::strstr(path, "/..") != nullptr) return false;
  if (StartsWith(path, "/usr/") || StartsWith(path, "/nix/store/") ||
      StartsWith(path, "/gnu/store/") || (etc_folder && StartsWith(path, "/etc/"))) {
    return true;
  }
  for (std::size_t i = 0; i < sizeof kLibraryFolders / sizeof kLibraryFolders[0]; ++i) {
    const std::size_t length = std::strlen(kLibraryFolders[i]);
    if (std::strncmp(path, kLibraryFolders[i], length) == 0 && path[length] == '/') {
      return state.library_folder_covered[i];
    }
  }
  return false;
}

long ReadLink(const char* path, char* buffer, std::size_t size) {
  return syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size - 1);
}

bool Exists(const char* path) {
  return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0 ||
         (errno != ENOENT && errno != ENOTDIR);
}

// /usr, and each /lib folder that is a folder of its own or a link outside /usr.
void AllowSystemFolders() {
  Allow("/usr", true);
  Allow("/nix/store", true);
  Allow("/gnu/store", true);
  char target[4096];
  for (std::size_t i = 0; i < sizeof kLibraryFolders / sizeof kLibraryFolders[0]; ++i) {
    const long length = ReadLink(kLibraryFolders[i], target, sizeof target);
    if (length >= 0) {
      target[length] = '\0';
      state.library_folder_covered[i] = StartsWith(target, "usr/") || StartsWith(target, "/usr/");
      if (state.library_folder_covered[i]) continue;
    } else if (errno != EINVAL) {
      continue;  // none
    }
    Allow(kLibraryFolders[i], true);
    state.library_folder_covered[i] = true;
  }
}

// A resolver file that is a link: the folder of its target, which survives the file being
// replaced by a rename as resolvers' managers do; the file itself, wherever it leads,
// where the target is a link again.
void AllowTargetOf(const char* path) {
  char target[4096];
  long length = ReadLink(path, target, sizeof target);
  if (length < 0) return;  // not a link (EINVAL), or none
  target[length] = '\0';
  const char* absolute = target;
  if (target[0] != '/') {
    // Relative to the link's folder, /etc.
    char joined[4096 + 5] = "/etc/";
    std::memcpy(joined + 5, target, static_cast<std::size_t>(length) + 1);
    absolute = Keep(joined, static_cast<std::size_t>(length) + 5);
    if (absolute == nullptr) return;
  } else {
    absolute = Keep(target, static_cast<std::size_t>(length));
    if (absolute == nullptr) return;
  }
  if (Covered(absolute, true)) return;
  char again[8];
  if (ReadLink(absolute, again, sizeof again) >= 0) {
    Allow(path, false);
  } else {
    AllowFolderOf(absolute);
  }
}

// Each folder of a list separated by `separators`, as the environment names them.
// Returns false where an entry holds one of the loader's substitutions ($ORIGIN, $LIB,
// $PLATFORM), which are not followed here.
bool AllowFolders(const char* list, const char* separators, bool empty_is_working_folder) {
  for (const char* p = list; p != nullptr;) {
    const char* end = p + std::strcspn(p, separators);
    const std::size_t length = static_cast<std::size_t>(end - p);
    if (std::memchr(p, '$', length) != nullptr) return false;
    if (length > 0) {
      Allow(Keep(p, length), true);
    } else if (empty_is_working_folder) {
      Allow(".", true);
    }
    p = *end == '\0' ? nullptr : end + 1;
  }
  return true;
}

// Reads a file whole into `buffer`; its length, or -1 where it cannot be read or is
// larger.
long ReadWhole(const char* path, char* buffer, std::size_t size) {
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t used = 0;
  long got = 0;
  while (used < size && (got = syscall(SYS_read, fd, buffer + used, size - used)) > 0) {
    used += static_cast<std::size_t>(got);
  }
  const int error = got < 0 ? errno : EFBIG;
  syscall(SYS_close, fd);
  if (got >= 0 && used < size) return static_cast<long>(used);
  errno = error;
  return -1;
}

// The loader's cache, read once when a module is named (a few tens of kilobytes; read
// rather than mapped, since the mapping call differs by architecture).
struct Cache {
  const char* bytes = nullptr;
  std::size_t size = 0;
  bool tried = false;
};

char cache_bytes[1 << 19];

const char* ReadCache(Cache& cache) {
  if (cache.tried) return cache.bytes;
  cache.tried = true;
  const long length = ReadWhole("/etc/ld.so.cache", cache_bytes, sizeof cache_bytes);
  if (length < 0) return nullptr;
  cache.bytes = cache_bytes;
  cache.size = static_cast<std::size_t>(length);
  return cache.bytes;
}

// Reads /etc/nsswitch.conf whole into the state's text. False where it cannot be read as
// the C library would: a file it passes over (missing, not permitted) gives `*text` null.
bool ReadNsswitch(const char** text, std::size_t* length) {
  *text = nullptr;
  *length = 0;
  const long length_read = ReadWhole("/etc/nsswitch.conf", state.text, sizeof state.text);
  if (length_read < 0) {
    return errno == ENOENT || errno == EACCES || errno == EPERM || errno == ELOOP ||
           errno == ENOTDIR || errno == EISDIR;
  }
  *text = state.text;
  *length = static_cast<std::size_t>(length_read);
  return true;
}

}  // namespace

const Reach& DecideReach(char** environment, bool keeps_root) {
  Reach& reach = state.reach;
  reach = Reach{false, true, true, 0, {}};
  state.used = 0;
  state.room = true;

  const char* text = nullptr;
  std::size_t length = 0;
  if (!ReadNsswitch(&text, &length)) return reach;
  const HostsLine line = ParseHostsLine(text, length);
  if (!line.understood) return reach;

  // The system's folders come first: whether a module's folder needs a rule of its own
  // depends on them.
  AllowSystemFolders();

  const char* library_path = Variable(environment, "LD_LIBRARY_PATH");
  const bool library_path_set = library_path != nullptr && library_path[0] != '\0';
  Cache cache;
  unsigned needs = 0;
  bool reads_known = true;
  bool modules_beyond_myhostname = false;
  for (std::size_t i = 0; i < line.count; ++i) {
    const Source& source = line.sources[i];
    if ((source.needs & kBuiltIn) != 0) continue;
    // A module the loader cannot find is skipped by the C library: it needs nothing.
    char file[96] = "libnss_";
    bool found = library_path_set;  // it may be there, whose folders have rules
    if (source.length + 13 > sizeof file) {
      found = true;
      reads_known = false;
    } else {
      std::memcpy(file + 7, source.name, source.length);
      std::memcpy(file + 7 + source.length, ".so.2", 6);
      bool understood = false;
      const char* bytes = ReadCache(cache);
      const char* path =
          bytes == nullptr ? nullptr : FindInLoaderCache(bytes, cache.size, file, &understood);
      if (bytes != nullptr && !understood) {
        found = true;
        reads_known = false;
      } else if (path != nullptr) {
        found = true;
        if (!Covered(path, true)) AllowFolderOf(path);
      } else if (!found) {
        char candidate[256];
        for (const char* folder : kDefaultFolders) {
          const std::size_t folder_length = std::strlen(folder);
          if (folder_length + 1 + sizeof file > sizeof candidate) continue;
          std::memcpy(candidate, folder, folder_length);
          candidate[folder_length] = '/';
          std::memcpy(candidate + folder_length + 1, file, std::strlen(file) + 1);
          if (Exists(candidate)) {
            found = true;
            break;
          }
        }
      }
    }
    if (!found) continue;
    needs |= source.needs;
    if (source.needs != 0) modules_beyond_myhostname = true;
  }

  reach.unix_sockets = (needs & kUnixSocket) != 0 || Exists(kNscdSocket);
  reach.other_tcp_ports = (needs & kOtherTcpPort) != 0;
  if ((needs & kAnyFile) != 0 || !reads_known) return reach;

  // Where root keeps user id 0, the whole of /etc would hold root's secrets too: only the
  // resolver's files, and the loader's cache for a module, unless a module whose files
  // are not all known here is named.
  const char* host_conf = Variable(environment, "RESOLV_HOST_CONF");
  const bool etc_folder = !keeps_root || modules_beyond_myhostname;
  if (etc_folder) {
    Allow("/etc", true);
    for (const char* file : kResolverFiles) AllowTargetOf(file);
    if (host_conf == nullptr) AllowTargetOf(kHostConf);
  } else {
    for (const char* file : kResolverFiles) Allow(file, false);
    if (host_conf == nullptr) Allow(kHostConf, false);
    Allow("/etc/ld.so.cache", false);
  }

  // The paths the environment names for the resolver, the locale and the loader.
  if (host_conf != nullptr) Allow(host_conf, false);
  const char* aliases = Variable(environment, "HOSTALIASES");
  if (aliases != nullptr) Allow(aliases, false);
  const char* locale_path = Variable(environment, "LOCPATH");
  if (locale_path != nullptr && !AllowFolders(locale_path, ":", false)) return reach;
  if (library_path_set && !AllowFolders(library_path, ":;", true)) return reach;

  reach.restrict_reads = state.room;
  return reach;
}

}  // namespace trelvan::sandbox
