/*
 * Copies the program under test and its libraries into a folder other users can enter, and sets
 * identities through the kernel's interfaces: map files in /proc, a file's extended attribute, and
 * the capability calls. The functions for maps and capabilities return false at the first step
 * that fails, while the staging relies on std::filesystem calls that throw.
 */
#include "tests/e2e/identities.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "tests/e2e/common.h"

namespace e2e {

Stage::Stage(bool with_locales)
    : root_(MakeTemporaryFolder(Env("TRELVAN_E2E_STAGE_PARENT", "/tmp"), "user")) {
  namespace fs = std::filesystem;
  fs::permissions(root_, fs::perms(0755));
  fs::create_directory(root_ + "/lib");
  fs::copy_file(Env("TRELVAN_BIN"), bin());
  if (!Env("TRELVAN_E2E_C_ANSWER").empty()) {
    fs::copy_file(Env("TRELVAN_E2E_C_ANSWER"), c_answer());
  }
  // Takes regular files directly in the folder whose names start with "lib" and hold ".so"
  // anywhere, so a versioned name such as libnss_x.so.2 counts too; subfolders are passed over.
  for (const auto& entry : fs::directory_iterator(Env("TRELVAN_E2E_NSSDIR"))) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("lib", 0) == 0 &&
        name.find(".so") != std::string::npos) {
      fs::copy_file(entry.path(), nssdir() + "/" + name);
    }
  }
  if (with_locales) fs::copy(Env("TRELVAN_TEST_LOCPATH"), locpath(), fs::copy_options::recursive);
}

Stage::~Stage() { std::filesystem::remove_all(root_); }

bool MapUserNamespace(pid_t pid, const std::string& kind) {
  // The kernel takes an id map in one write, once per namespace, so a short write counts as
  // failure and is not continued.
  const auto write_file = [pid](const char* name, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return written;
  };
  // A map line gives the first id inside, the first id outside and the length of the range: "65534
  // 65534 1" maps that single id.
  const std::string root = "0 0 1\n";
  const std::string root_and_overflow = "0 0 1\n65534 65534 1\n";
  // "deny" has to come before gid_map: once the group map is set, the kernel no longer lets
  // setgroups be denied.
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

bool GiveFileCapability(const std::string& path, int capability) {
  struct {
    std::uint32_t magic_etc;
    struct {
      std::uint32_t permitted;
      std::uint32_t inheritable;
    } data[2];
  } caps{0x02000000U /* VFS_CAP_REVISION_2 */ | 0x1U /* VFS_CAP_FLAGS_EFFECTIVE */, {}};
  // Capabilities 0 to 31 sit in the first pair of words, later ones in the second: 10 sets 0x400
  // in data[0], 38 sets 0x40 in data[1].
  caps.data[capability / 32].permitted = 1U << (capability % 32);
  return setxattr(path.c_str(), "security.capability", &caps, sizeof caps, 0) == 0;
}

// The sets are built from zero, so capset drops the other capabilities. It has to run first, since
// the kernel raises into the ambient set only what is already permitted and inheritable.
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
}  // namespace e2e
