// The variables of the environment that name paths the lookup reads (the resolver's, the
// locale's, the loader's): read once, before the sandbox's layers (sandbox_linux.cpp),
// for its change of identity (identity.h) and its reach (reach.h).
#ifndef TRELVAN_SANDBOX_ENVIRONMENT_H_
#define TRELVAN_SANDBOX_ENVIRONMENT_H_

#include <string_view>

namespace trelvan::sandbox {

// The values of the variables the lookup's paths come from, found in one pass over the
// environment; nullptr for those it does not hold.
struct Variables {
  const char* library_path = nullptr;  // LD_LIBRARY_PATH
  const char* host_conf = nullptr;     // RESOLV_HOST_CONF
  const char* aliases = nullptr;       // HOSTALIASES
  const char* locale_path = nullptr;   // LOCPATH
  const char* gconv_path = nullptr;    // GCONV_PATH: the character-set converters
  // Variables that move a daemon's socket elsewhere: the system bus (sd-bus, for
  // mymachines) and winbindd's pipe folder (libwbclient, for wins).
  const char* system_bus = nullptr;       // DBUS_SYSTEM_BUS_ADDRESS
  const char* winbindd_folder = nullptr;  // WINBINDD_SOCKET_DIR
};

// Where a variable is given more than once: the first of each, as the C library's getenv
// takes it, but the last LD_LIBRARY_PATH, which the loader takes (it reads the whole
// environment at start, each one replacing the one before).
inline Variables ReadVariables(char** environment) {
  Variables found;
  const auto take_last = [](const char*& value, std::string_view entry, std::string_view name) {
    if (entry.substr(0, name.size()) == name) value = entry.data() + name.size();
  };
  const auto take = [&take_last](const char*& value, std::string_view entry,
                                 std::string_view name) {
    if (value == nullptr) take_last(value, entry, name);
  };
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    switch ((*entry)[0]) {
      case 'L':
        take_last(found.library_path, *entry, "LD_LIBRARY_PATH=");
        take(found.locale_path, *entry, "LOCPATH=");
        break;
      case 'R':
        take(found.host_conf, *entry, "RESOLV_HOST_CONF=");
        break;
      case 'H':
        take(found.aliases, *entry, "HOSTALIASES=");
        break;
      case 'G':
        take(found.gconv_path, *entry, "GCONV_PATH=");
        break;
      case 'D':
        take(found.system_bus, *entry, "DBUS_SYSTEM_BUS_ADDRESS=");
        break;
      case 'W':
        take(found.winbindd_folder, *entry, "WINBINDD_SOCKET_DIR=");
        break;
      default:
        break;
    }
  }
  return found;
}

}  // namespace trelvan::sandbox

#endif  // TRELVAN_SANDBOX_ENVIRONMENT_H_
