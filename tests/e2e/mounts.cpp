/*
 * Prepares folders and files for a case and lays them over the system's own with overlay, bind and
 * tmpfs mounts. PrivateMountNamespace, BindPrivateResolvConf, OverlayEtc and OverlayLibraryFolder
 * enter a new mount namespace; the other functions that mount do so in the current one, so a
 * private namespace must exist before they are called. An overlay's lower layer is the folder as
 * it is seen at that moment, so a later overlay stacks on an earlier one. Files are written into
 * the upper layer before the mount. Failure comes back as false or an empty path, except where a
 * std::filesystem call without an error code throws.
 */
#include "tests/e2e/mounts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "tests/e2e/common.h"

namespace e2e {

bool PrivateMountNamespace() {
  // A new namespace inherits the propagation of its mounts, so where "/" is shared, later mounts
  // would still reach the machine until the whole tree is made private.
  return unshare(CLONE_NEWNS) == 0 &&
         mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool BindPrivateResolvConf(const std::string& folder) {
  const std::string copy = folder + "/resolv.conf";
  // The temporary stream closes at the end of the statement, so the copy is complete before it is
  // bound over the file it was read from.
  std::ofstream(copy) << ReadFile("/etc/resolv.conf");
  return chmod(copy.c_str(), 0600) == 0 && PrivateMountNamespace() &&
         mount(copy.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

bool OverlayEtc(const std::string& folder, const std::string& hosts_line,
                const std::string& resolv_link) {
  namespace fs = std::filesystem;
  const std::string upper = folder + "/upper";
  const std::string work = folder + "/work";
  const std::string run = folder + "/run";
  for (const std::string& path : {upper, work, run}) {
    fs::create_directory(path);
    // The merged /etc takes the mode of the upper folder, so 0755 keeps it open to other users
    // whatever the umask; `run` needs the same for the link into it to be followed.
    fs::permissions(path, fs::perms(0755));
  }
  std::ofstream(upper + "/hosts") << ReadFile("/etc/hosts");
  const std::string resolv_conf = ReadFile("/etc/resolv.conf");
  if (!resolv_link.empty()) {
    std::ofstream(run + "/resolv.conf") << resolv_conf << "search trelvan.test\n";
    // From /etc, "../" leads to /, and the rest is the absolute path without its "/".
    const std::string target =
        resolv_link == "relative-link" ? ".." + run + "/resolv.conf" : run + "/resolv.conf";
    // With `folder` /tmp/x, the relative target is "../tmp/x/run/resolv.conf", which resolves from
    // /etc to /tmp/x/run/resolv.conf.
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

bool OverlayLibraryFolder(const std::string& folder, const std::string& nssdir) {
  namespace fs = std::filesystem;
  Dl_info info{};
  // The C library's folder differs between systems, so it is found from the loaded file that holds
  // getpid.
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  // Made canonical because that folder may be reached through a link, such as /lib to /usr/lib.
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

std::string PlaceLibrary(const std::string& placement, const std::string& base) {
  namespace fs = std::filesystem;
  // "libx.so:tls" splits into the file libx.so and the folder "tls"; without a colon the whole
  // text is the file and the folder stays empty. A copy already in place is overwritten.
  const std::size_t colon = placement.find(':');
  const fs::path file = fs::path(Env("TRELVAN_E2E_NSSDIR")) / placement.substr(0, colon);
  const std::string folder = colon == std::string::npos ? "" : placement.substr(colon + 1);
  if (!MakeFolders(base, folder)) return "";
  const fs::path copy = fs::path(base) / folder / file.filename();
  std::error_code error;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
  return error ? "" : copy.string();
}

// Entries and strings grow side by side in two buffers and are joined after the header, because an
// entry holds offsets into strings that come after the last entry.
bool WriteLoaderCache(const std::string& path, const std::string& module) {
  constexpr std::size_t kHeader = 48;
  constexpr std::size_t kEntry = 24;
  constexpr char kMagic[] = "glibc-ld.so.cache1.1";
  std::int32_t flags = 0x0303;  // an ELF library of x86-64's C library, where none is found
  const std::string machines = ReadFile("/etc/ld.so.cache");
  std::uint32_t count = 0;
  // The magic fills 20 bytes without a terminator, and the count of entries follows it directly.
  if (machines.size() > kHeader && machines.compare(0, 20, kMagic) == 0) {
    std::memcpy(&count, machines.data() + 20, sizeof count);
    // The bound requires a whole entry to lie within the file, so a count larger than the file
    // holds ends the search early and the default flags stay.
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
  // One of these takes 24 bytes of entry, 24 of name and 242 of path with their terminators: 290
  // bytes, so 2400 make 696000, above the 524288 of 512 KiB.
  for (int i = 0; i < 2400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "libtrelvanpad%05d.so.1", i);
    libraries.emplace_back(name, far + name);
  }
  std::sort(libraries.begin(), libraries.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string entries;
  std::string strings;
  // For the 2401 libraries the strings start at 48 + 24 * 2401 = 57672, which is the first entry's
  // key; its value is that plus the length of the name and its terminator.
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
  // Flushing before the test makes a failed write of buffered bytes show in the result.
  return static_cast<bool>(out.flush());
}

bool CaseFilesOverEtc(const std::string& folder, const Case& c) {
  // Named apart from OverlayEtc's "upper" and "work", since that overlay may be mounted from the
  // same `folder` and two mounted overlays must not share these layers.
  const std::string upper = folder + "/case-upper";
  const std::string work = folder + "/case-work";
  if (!MakeFolders(folder, "case-upper") || !MakeFolders(folder, "case-work")) return false;
  // The whiteout wins over a given text. An nsswitch text counts when it is marked as given, even
  // if empty, whereas an empty resolv.conf text leaves the lower layer's file showing.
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
    // Runs before the mount below, so the flags are read from the /etc/ld.so.cache that is visible
    // until then.
    if (module.empty() || !WriteLoaderCache(upper + "/ld.so.cache", module)) return false;
  }
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  return mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

bool PlaceLibraries(const std::string& folder, const std::vector<std::string>& placements) {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&getpid), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  const std::string libraries = fs::canonical(fs::path(info.dli_fname).parent_path()).string();
  if (!MakeFolders(folder, "libc-upper") || !MakeFolders(folder, "libc-work")) return false;
  // The first placement that fails ends the work with nothing mounted. An empty list still mounts
  // the overlay, which then shows the folder unchanged.
  for (const std::string& placement : placements) {
    if (PlaceLibrary(placement, folder + "/libc-upper").empty()) return false;
  }
  const std::string options = "lowerdir=" + libraries + ",upperdir=" + folder +
                              "/libc-upper,workdir=" + folder + "/libc-work";
  return mount("overlay", libraries.c_str(), "overlay", 0, options.c_str()) == 0;
}

bool ShowSystemLocales() {
  // Of two lower layers the leftmost is on top, so a test locale hides a system one of the same
  // name. Without an upper layer the overlay can't be written to.
  const std::string options = "lowerdir=" + Env("TRELVAN_TEST_LOCPATH") + ":/usr/lib/locale";
  return mount("overlay", "/usr/lib/locale", "overlay", MS_RDONLY, options.c_str()) == 0;
}

bool ShowMachine(const std::string& name) {
  // Cuts the last folder off until the path exists, stopping at "/run" at the latest. If only
  // /run/systemd exists, the tmpfs goes there and "/machines" is left to be made in it; if the
  // full path exists, nothing is left to make.
  std::string at = "/run/systemd/machines";
  while (at.rfind('/') > 0 && access(at.c_str(), F_OK) != 0) at.erase(at.rfind('/'));
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
      !MakeFolders(at, std::string("/run/systemd/machines").substr(at.size()))) {
    return false;
  }
  std::ofstream(std::string("/run/systemd/machines/") + name)
      << "NAME=" << name << "\nSCOPE=machine-" << name << ".scope\nCLASS=container\n";
  // Sets the mode whatever the umask, so that other users can read the file, and fails if the file
  // was not created.
  return chmod(("/run/systemd/machines/" + name).c_str(), 0644) == 0;
}
}  // namespace e2e
