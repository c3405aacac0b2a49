// The decision of reach.h. Files are read and paths tried through syscall(2), as in
// every layer; the loader's cache, of any size, is mapped. It allocates nothing.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "sandbox/environment.h"
#include "sandbox/reach.h"
#include "sandbox/sources.h"

namespace trelvan::sandbox {
namespace {

// Where the C library's client of nscd finds the daemon; it asks nscd before any source.
constexpr char kNscdSocket[] = "/var/run/nscd/socket";
// The files the C library's resolver reads; RESOLV_HOST_CONF names another host.conf.
constexpr const char* kResolverFiles[] = {"/etc/nsswitch.conf", "/etc/hosts", "/etc/resolv.conf"};
constexpr char kHostConf[] = "/etc/host.conf";
// Files the C library reads beneath /usr for the lookup's locale, which distributions
// make links to where the administrator keeps them (Debian's locale.alias is a link to
// /etc/locale.alias): their targets must be readable too.
constexpr const char* kLinkedLocaleFiles[] = {"/usr/share/locale/locale.alias",
                                              "/usr/lib/locale/locale-archive"};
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
// Beneath each of those, the subfolders the loader looks in first: glibc-hwcaps/LEVEL
// (glibc 2.33 and later; LEVEL x86-64-v2 and the like, whichever the folder holds), and up
// to glibc 2.36 the folders of the older scheme, nested: tls, the platform (AT_PLATFORM)
// and the names of the hardware capabilities it counts.
constexpr const char* kLegacySubfolders[] = {"tls",      "x86_64", "haswell", "xeon_phi",
                                             "avx512_1", "i686",   "i586"};
constexpr int kLegacyDepth = 3;

struct State {
  Reach reach;
  char strings[8192];  // the paths made here: folders of links' targets and of modules
  std::size_t used;
  char text[16384];  // /etc/nsswitch.conf
  HostsLine line;    // its hosts line
  bool library_folder_covered[sizeof kLibraryFolders / sizeof kLibraryFolders[0]];
  bool room;  // false once a rule or a string did not fit: reading is then not restricted
};

State state;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A copy of `length` bytes of `text`, terminated, in the state's strings; nullptr where it
// does not fit.
const char* CopyOf(const char* text, std::size_t length) {
  if (length >= sizeof state.strings - state.used) {
    state.room = false;
    return nullptr;
  }
  char* copy = state.strings + state.used;
  __builtin_memcpy(copy, text, length);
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
  const char* slash = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') slash = p;
  }
  if (slash == nullptr) return;
  Allow(slash == path ? "/" : CopyOf(path, static_cast<std::size_t>(slash - path)), true);
}

// Whether the rules for the system's folders already cover `path`, an absolute path
// without ".."; `etc_whole` where /etc is allowed whole.
bool SystemFoldersCover(const char* path, bool etc_whole) {
  // Past one of the folders' own prefixes, no ".." may lead out again.
  const auto within = [](const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
      if (p[0] == '/' && p[1] == '.' && p[2] == '.') return false;
    }
    return true;
  };
  if (path[0] != '/') return false;
  if (StartsWith(path, "/usr/")) return within(path + 4);
  if (StartsWith(path, "/nix/store/") || StartsWith(path, "/gnu/store/")) return within(path + 10);
  if (etc_whole && StartsWith(path, "/etc/")) return within(path + 4);
  for (std::size_t i = 0; i < sizeof kLibraryFolders / sizeof kLibraryFolders[0]; ++i) {
    const std::size_t length = std::strlen(kLibraryFolders[i]);
    if (StartsWith(path, kLibraryFolders[i]) && path[length] == '/') {
      return state.library_folder_covered[i] && within(path + length);
    }
  }
  return false;
}

long ReadLink(const char* path, char* buffer, std::size_t size) {
  return syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size - 1);
}

// Whether `path` exists for the process: where it cannot even tell, the C library and the
// loader could not open it either.
bool Exists(const char* path) { return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0; }

// /usr, the stores, and with `library_folders` each /lib folder that is a folder of its
// own or a link outside /usr.
void AllowSystemFolders(bool library_folders) {
  Allow("/usr", true);
  Allow("/nix/store", true);
  Allow("/gnu/store", true);
  if (!library_folders) return;
  char target[4096];
  for (std::size_t i = 0; i < sizeof kLibraryFolders / sizeof kLibraryFolders[0]; ++i) {
    // A folder that does not exist gets a rule too, which is left out as it is made.
    const long length = ReadLink(kLibraryFolders[i], target, sizeof target);
    if (length >= 0) {
      target[length] = '\0';
      state.library_folder_covered[i] = StartsWith(target, "usr/") || StartsWith(target, "/usr/");
      if (state.library_folder_covered[i]) continue;
    }
    Allow(kLibraryFolders[i], true);
    state.library_folder_covered[i] = true;
  }
}

// Where the link `path` leads, as an absolute path (a relative target joined to the
// link's folder) in the state's strings; nullptr where `path` is no link, or where the
// path does not fit (which leaves reading unrestricted).
const char* TargetOf(const char* path) {
  char target[4096];
  const long length = ReadLink(path, target, sizeof target);
  if (length < 0) return nullptr;  // not a link (EINVAL), or none
  target[length] = '\0';
  if (target[0] == '/') return CopyOf(target, static_cast<std::size_t>(length));
  std::size_t folder = 0;  // up to the link's last slash, kept
  for (std::size_t i = 0; path[i] != '\0'; ++i) folder = path[i] == '/' ? i + 1 : folder;
  char joined[sizeof target + 256];
  if (folder + static_cast<std::size_t>(length) >= sizeof joined) {
    state.room = false;
    return nullptr;
  }
  __builtin_memcpy(joined, path, folder);
  __builtin_memcpy(joined + folder, target, static_cast<std::size_t>(length) + 1);
  return CopyOf(joined, folder + static_cast<std::size_t>(length));
}

// A resolver file that is a link: the folder of its target, which survives the file being
// replaced by a rename as resolvers' managers do; the file itself, wherever it leads,
// where the target is a link again.
void AllowTargetOf(const char* path) {
  const char* target = TargetOf(path);
  if (target == nullptr || SystemFoldersCover(target, true)) return;
  char again[8];
  if (ReadLink(target, again, sizeof again) >= 0) {
    Allow(path, false);
  } else {
    AllowFolderOf(target);
  }
}

// A file of the C library's beneath /usr that is a link out of the folders the rules
// cover: its target, the file itself (the rule's open follows every link on the way).
void AllowLinkedFile(const char* path, bool etc_whole) {
  const char* target = TargetOf(path);
  if (target != nullptr && !SystemFoldersCover(target, etc_whole)) Allow(target, false);
}

// How a variable of the environment lists folders.
struct FolderList {
  char separator;
  char other_separator;          // a second one, or the same again
  bool empty_is_working_folder;  // an empty entry stands for the working folder
};
// LOCPATH's and GCONV_PATH's, as the C library reads them; LD_LIBRARY_PATH's, as the
// loader does.
constexpr FolderList kSearchPath{':', ':', false};
constexpr FolderList kLibraryPath{':', ';', true};

// Each folder of `list`, as the environment names them, but those the system's folders
// cover. Returns false where an entry holds one of the loader's substitutions ($ORIGIN,
// $LIB, $PLATFORM), which are not followed here.
bool AllowFolders(const char* list, FolderList form, bool etc_whole) {
  for (const char* p = list; p != nullptr;) {
    const char* end = p;
    for (; *end != '\0' && *end != form.separator && *end != form.other_separator; ++end) {
      if (*end == '$') return false;
    }
    const std::size_t length = static_cast<std::size_t>(end - p);
    if (length > 0) {
      // The last entry is terminated where it stands; an earlier one is copied.
      const char* entry = *end == '\0' ? p : CopyOf(p, length);
      if (entry == nullptr || !SystemFoldersCover(entry, etc_whole)) Allow(entry, true);
    } else if (form.empty_is_working_folder) {
      Allow(".", true);
    }
    p = *end == '\0' ? nullptr : end + 1;
  }
  return true;
}

// A file the environment names, unless the folders' rules already cover it.
void AllowFile(const char* path, bool etc_whole) {
  if (!SystemFoldersCover(path, etc_whole)) Allow(path, false);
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
  syscall(SYS_close, fd);
  return got >= 0 && used < size ? static_cast<long>(used) : -1;
}

// The loader's cache, mapped once when a module is named.
struct Cache {
  const char* bytes = nullptr;
  std::size_t size = 0;
  bool tried = false;
  bool missing = false;  // no cache the loader could read either
};

const char* MapCache(Cache& cache) {
  if (cache.tried) return cache.bytes;
  cache.tried = true;
  const long fd = syscall(SYS_openat, AT_FDCWD, "/etc/ld.so.cache", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    cache.missing = !Exists("/etc/ld.so.cache");
    return nullptr;
  }
  struct stat status {};
  if (fstat(static_cast<int>(fd), &status) == 0 && status.st_size > 0) {
    void* mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                        static_cast<int>(fd), 0);
    if (mapped != MAP_FAILED) {
      cache.bytes = static_cast<const char*>(mapped);
      cache.size = static_cast<std::size_t>(status.st_size);
    }
  }
  syscall(SYS_close, fd);
  return cache.bytes;
}

void UnmapCache(Cache& cache) {
  if (cache.bytes != nullptr) munmap(const_cast<char*>(cache.bytes), cache.size);
}

// `path` joined of `parts`, in `buffer`; false where it does not fit.
template <std::size_t N>
bool Join(char (&buffer)[N], std::initializer_list<const char*> parts) {
  std::size_t used = 0;
  for (const char* part : parts) {
    const std::size_t length = std::strlen(part);
    if (used != 0 && used + 1 < N) buffer[used++] = '/';
    if (used + length >= N) return false;
    __builtin_memcpy(buffer + used, part, length);
    used += length;
  }
  buffer[used] = '\0';
  return true;
}

// Whether `file` is in `folder`, or in one of the older scheme's subfolders of it beneath
// `depth` more levels.
bool InLegacySubfolders(const char* folder, const char* file, int depth) {
  char path[512];
  if (!Join(path, {folder, file})) return true;  // not known: taken as there
  if (Exists(path)) return true;
  if (depth == 0) return false;
  const char* platform = reinterpret_cast<const char*>(getauxval(AT_PLATFORM));
  for (std::size_t i = 0; i <= sizeof kLegacySubfolders / sizeof kLegacySubfolders[0]; ++i) {
    const char* name = i < sizeof kLegacySubfolders / sizeof kLegacySubfolders[0]
                           ? kLegacySubfolders[i]
                           : platform;
    if (name == nullptr || name[0] == '\0') continue;
    char subfolder[512];
    if (!Join(subfolder, {folder, name})) return true;
    if (Exists(subfolder) && InLegacySubfolders(subfolder, file, depth - 1)) return true;
  }
  return false;
}

// Whether `file` is in `folder` or a subfolder of it where the loader looks.
bool InFolderOrSubfolders(const char* folder, const char* file) {
  if (InLegacySubfolders(folder, file, kLegacyDepth)) return true;
  char hwcaps[512];
  if (!Join(hwcaps, {folder, "glibc-hwcaps"})) return true;
  const long fd = syscall(SYS_openat, AT_FDCWD, hwcaps, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  alignas(8) char entries[4096];
  for (long got; !found && (got = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;) {
    for (long at = 0; !found && at < got;) {
      // struct linux_dirent64: inode, offset, record length, type, then the name.
      unsigned short record = 0;
      __builtin_memcpy(&record, entries + at + 16, sizeof record);
      const char* name = entries + at + 19;
      if (record == 0) break;
      at += record;
      if (name[0] == '.') continue;
      char candidate[512];
      found = !Join(candidate, {hwcaps, name, file}) || Exists(candidate);
    }
  }
  syscall(SYS_close, fd);
  return found;
}

// Reads /etc/nsswitch.conf whole into the state's text. False where it cannot be read as
// the C library would: a file it passes over gives `*text` null. That is one that does
// not exist for the process; one that exists but cannot be read is taken as unknown,
// since the C library might read it later.
bool ReadNsswitch(const char** text, std::size_t* length) {
  *text = nullptr;
  *length = 0;
  const long length_read = ReadWhole("/etc/nsswitch.conf", state.text, sizeof state.text);
  if (length_read < 0) return !Exists("/etc/nsswitch.conf");
  *text = state.text;
  *length = static_cast<std::size_t>(length_read);
  return true;
}

// The hosts line of /etc/nsswitch.conf as the C library reads it, in the state; nullptr
// where the file cannot be read so or its line is not understood.
const HostsLine* ReadHostsLine() {
  const char* text = nullptr;
  std::size_t length = 0;
  if (!ReadNsswitch(&text, &length)) return nullptr;
  ParseHostsLine(text, length, &state.line);
  return state.line.understood ? &state.line : nullptr;
}

enum class Found { kNo, kYes, kCannotTell };

// Whether the loader finds the module of `source` as the C library asks for it
// (libnss_NAME.so.2): in LD_LIBRARY_PATH's folders (whose rules are made, so that it may be
// there), as a path where the name holds a slash, in the cache (each of whose folders for
// it then gets a rule, where the system's do not cover it), or in the default folders and
// their subfolders.
Found FindModule(const Source& source, bool library_path_set, Cache& cache) {
  char file[96] = "libnss_";
  if (source.length + 13 > sizeof file) return Found::kCannotTell;
  __builtin_memcpy(file + 7, source.name, source.length);
  __builtin_memcpy(file + 7 + source.length, ".so.2", 6);
  // With a slash, the loader takes the name for a path, relative to the working folder.
  if (std::memchr(source.name, '/', source.length) != nullptr) {
    return Exists(file) ? Found::kYes : Found::kNo;
  }
  bool found = library_path_set;
  const char* bytes = MapCache(cache);
  if (bytes == nullptr && !cache.missing) return Found::kCannotTell;
  if (bytes != nullptr) {
    bool understood = false;
    std::size_t from = 0;
    for (const char* path;
         (path = FindInLoaderCache(bytes, cache.size, file, &from, &understood)) != nullptr;) {
      found = true;
      if (!SystemFoldersCover(path, true)) AllowFolderOf(path);
    }
    if (!understood) return Found::kCannotTell;
  }
  for (std::size_t i = 0; !found && i < sizeof kDefaultFolders / sizeof kDefaultFolders[0]; ++i) {
    found = InFolderOrSubfolders(kDefaultFolders[i], file);
  }
  return found ? Found::kYes : Found::kNo;
}

// Whether the line names a source that is not built into the C library: the /lib folders
// only hold what the loader may still load, which is a module and its libraries, and
// LD_LIBRARY_PATH's folders are searched only for those.
bool NamesAModule(const HostsLine& line) {
  for (std::size_t i = 0; i < line.count; ++i) {
    if ((line.sources[i].needs & kBuiltIn) == 0) return true;
  }
  return false;
}

// Whether every source of the line is the C library's own or a module that needs nothing
// of the machine and reads no folder of its own (files, dns, myhostname): the files of
// /etc these read are the resolver's and the loader's cache, whoever runs the lookup.
bool ResolverSourcesOnly(const HostsLine& line) {
  for (std::size_t i = 0; i < line.count; ++i) {
    const Source& source = line.sources[i];
    if ((source.needs & ~static_cast<unsigned>(kBuiltIn)) != 0 || source.folder != nullptr) {
      return false;
    }
  }
  return true;
}

// What the modules of the line that the loader finds need, together.
struct ModulesNeed {
  unsigned needs = 0;
  bool known = true;                  // false where whether a module is there could not be told
  const char* folders[kMostSources];  // the folders the modules read
  std::size_t folder_count = 0;
  const Source* found[kMostSources];  // the sources whose modules may be loaded
  std::size_t found_count = 0;
};

ModulesNeed FindModules(const HostsLine& line, bool library_path_set) {
  ModulesNeed found;
  Cache cache;
  for (std::size_t i = 0; i < line.count; ++i) {
    const Source& source = line.sources[i];
    if ((source.needs & kBuiltIn) != 0) continue;
    // A module the loader cannot find is skipped by the C library: it needs nothing.
    switch (FindModule(source, library_path_set, cache)) {
      case Found::kNo:
        continue;
      case Found::kYes:
        break;
      case Found::kCannotTell:
        found.known = false;
        break;
    }
    found.needs |= source.needs;
    if (source.folder != nullptr) found.folders[found.folder_count++] = source.folder;
    found.found[found.found_count++] = &source;
  }
  UnmapCache(cache);
  return found;
}

// /etc whole, and the folders that the resolver's files lead to where they are links; or
// only the resolver's own files and the loader's cache (for a module's library).
void AllowEtc(bool etc_whole, const char* host_conf) {
  if (etc_whole) {
    Allow("/etc", true);
    for (const char* file : kResolverFiles) AllowTargetOf(file);
    if (host_conf == nullptr) AllowTargetOf(kHostConf);
    return;
  }
  for (const char* file : kResolverFiles) Allow(file, false);
  if (host_conf == nullptr) Allow(kHostConf, false);
  Allow("/etc/ld.so.cache", false);
}

// The paths the environment names for the resolver, the character-set converters and the
// loader (`library_path_searched` where a module is loaded); false where a list of them
// cannot be followed as the loader would. LOCPATH gets no rule: the program loads the
// locale from there before the sandbox (cli/entry.cpp, where it upper-cases a name), and
// loads none otherwise.
bool AllowNamedPaths(const Variables& variables, bool library_path_searched, bool etc_whole) {
  if (variables.host_conf != nullptr) AllowFile(variables.host_conf, etc_whole);
  if (variables.aliases != nullptr) AllowFile(variables.aliases, etc_whole);
  return (!library_path_searched ||
          AllowFolders(variables.library_path, kLibraryPath, etc_whole)) &&
         (variables.gconv_path == nullptr ||
          AllowFolders(variables.gconv_path, kSearchPath, etc_whole));
}

// Whether a source of the line asks the kernel over netlink in a lookup: myhostname, for
// the machine's addresses. The C library's own gethostbyname and gethostbyaddr ask it
// nothing (its getaddrinfo does, for AI_ADDRCONFIG, which trelvan does not call), nor do
// the modules that ask a service; a source not known here may.
bool NeedsNetlink(const HostsLine& line) {
  for (std::size_t i = 0; i < line.count; ++i) {
    const Source& source = line.sources[i];
    if ((source.needs & kAnyFile) != 0 ||
        std::string_view(source.name, source.length) == "myhostname") {
      return true;
    }
  }
  return false;
}

// The unix sockets the lookup may connect to by path: nscd's, which the C library asks
// before any source, and those of the daemons the modules found ask; every socket where a
// module's are not known, or where the environment moves a daemon's socket elsewhere.
void DecideUnixPaths(const ModulesNeed& modules, const Variables& variables) {
  Reach& reach = state.reach;
  reach.unix_path_count = 0;
  if (variables.system_bus != nullptr || variables.winbindd_folder != nullptr) return;
  const auto add = [&reach](const char* path, bool folder) {
    if (reach.unix_path_count == kMostUnixPaths) return false;
    reach.unix_paths[reach.unix_path_count++] = {path, folder};
    return true;
  };
  if (!add(kNscdSocket, false)) return;
  for (std::size_t i = 0; i < modules.found_count; ++i) {
    const Source& source = *modules.found[i];
    if ((source.needs & kUnixSocket) == 0) continue;
    if (source.sockets == nullptr) return;
    for (std::size_t j = 0; j < source.socket_count; ++j) {
      if (!add(source.sockets[j].path, source.sockets[j].folder)) return;
    }
  }
  reach.restrict_unix_paths = true;
}

// Everything in reach, as it stays until the whole decision is made.
Reach& ResetToEverything() {
  Reach& reach = state.reach;
  reach.restrict_reads = false;
  reach.unix_sockets = true;
  reach.other_tcp_ports = true;
  reach.netlink = true;
  reach.resolver_sources_only = false;
  reach.rule_count = 0;
  reach.restrict_unix_paths = false;
  reach.unix_path_count = 0;
  reach.other_udp_ports = true;
  state.used = 0;
  state.room = true;
  return reach;
}

// The sockets the sources need: unix (and to which paths), netlink, other TCP and UDP ports.
void DecideSockets(const HostsLine& line, const ModulesNeed& modules, const Variables& variables) {
  Reach& reach = state.reach;
  reach.unix_sockets = (modules.needs & kUnixSocket) != 0 || Exists(kNscdSocket);
  reach.other_tcp_ports = (modules.needs & kOtherTcpPort) != 0;
  reach.netlink = NeedsNetlink(line);
  reach.other_udp_ports = (modules.needs & kOtherUdpPort) != 0;
  DecideUnixPaths(modules, variables);
}

// What may be read: with the C library's own sources and modules that need nothing
// (myhostname) alone, only the files of /etc they read, for any identity; where root keeps
// user id 0, the whole of /etc would hold root's secrets too, and the modules found must
// need nothing. A module that needs more may read files of /etc not known here.
void DecideReading(const HostsLine& line, const ModulesNeed& modules, const Variables& variables,
                   bool has_user_id_zero, bool library_path_searched) {
  Reach& reach = state.reach;
  reach.resolver_sources_only = ResolverSourcesOnly(line);
  const bool etc_whole = !reach.resolver_sources_only && (!has_user_id_zero || modules.needs != 0);
  AllowEtc(etc_whole, variables.host_conf);
  for (std::size_t i = 0; i < modules.folder_count; ++i) Allow(modules.folders[i], true);
  for (const char* file : kLinkedLocaleFiles) AllowLinkedFile(file, etc_whole);
  if (!AllowNamedPaths(variables, library_path_searched, etc_whole)) return;
  reach.restrict_reads = state.room;
}

}  // namespace

const Reach& DecideReach(const Variables& variables, bool has_user_id_zero) {
  Reach& reach = ResetToEverything();
  const HostsLine* line = ReadHostsLine();
  if (line == nullptr) return reach;
  // The system's folders come first: whether a module's folder needs a rule of its own
  // depends on them.
  const bool loads_a_module = NamesAModule(*line);
  AllowSystemFolders(loads_a_module);
  // The loader searches LD_LIBRARY_PATH (an empty entry: the working folder) only as it
  // loads a module and its libraries.
  const bool library_path_searched =
      loads_a_module && variables.library_path != nullptr && variables.library_path[0] != '\0';
  const ModulesNeed modules = FindModules(*line, library_path_searched);
  DecideSockets(*line, modules, variables);
  // A source that may read any file, or one not known here: reading stays as it was.
  if ((modules.needs & kAnyFile) != 0 || !modules.known) return reach;
  DecideReading(*line, modules, variables, has_user_id_zero, library_path_searched);
  return reach;
}

}  // namespace trelvan::sandbox
