// The mounts of a case's own, made in its child before the program starts, in a mount
// namespace that the rest of the machine does not see: /etc under an overlay of the
// case's files (the hosts line, resolv.conf, nsswitch.conf, a loader cache), the C
// library's folder with the tests' libraries in it, the test locales in the system's
// folder, a private resolv.conf, and systemd-machined's state file of a container.
#ifndef TRELVAN_TESTS_E2E_MOUNTS_H_
#define TRELVAN_TESTS_E2E_MOUNTS_H_

#include <string>
#include <vector>

#include "tests/e2e/case.h"

namespace e2e {

// A mount namespace of the calling process's own, whose mounts the rest of the machine
// does not see.
bool PrivateMountNamespace();

// In a mount namespace of the calling process's own, a copy of /etc/resolv.conf of mode
// 0600 in `folder` (the case's stage), bound over the real one, which the rest of the
// machine keeps seeing.
bool BindPrivateResolvConf(const std::string& folder);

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
                const std::string& resolv_link);

// In a mount namespace of the calling process's own, the folder of the C library with
// the tests' probe module in it too (an overlay whose upper layer is in `folder`), so that
// a program in the loader's secure mode finds it there.
bool OverlayLibraryFolder(const std::string& folder, const std::string& nssdir);

// A directive's FILE[:FOLDER]: the tests' library FILE (in TRELVAN_E2E_NSSDIR) copied under
// its own name into `base`/FOLDER (`base` itself without one). The path of the copy, or ""
// where it could not be made.
std::string PlaceLibrary(const std::string& placement, const std::string& base);

// The loader's cache in the format of glibc 2.32 and later (a header of 48 bytes, entries
// of 24: flags, the offsets of the name and of the path from the file's start, an unused
// word, eight bytes of hardware capabilities; then the strings), at `path`: the library
// `module` under its file name, and enough entries of libraries that exist nowhere, of
// long paths, for more than 512 KiB in all, as a machine with many libraries or long
// folders has. The loader looks a name up by halves, in the order ldconfig writes the
// entries: descending, as the loader compares names (a run of digits as a number); names
// of one prefix and numbers of one width sort the same way byte by byte. Each entry takes
// the flags of the C library's entry in the machine's own cache (the architecture's).
bool WriteLoaderCache(const std::string& path, const std::string& module);

// In the mount namespace that OverlayEtc made, the case's own files over /etc as it left
// it, a second overlay whose upper layer is in `folder`: nsswitch.conf whole
// (nsswitch=TEXT) or none at all (nsswitch=(none): a whiteout, a character device 0/0,
// hides the lower layers' file), resolv.conf whole (resolv.conf=TEXT), and a loader cache
// of more than 512 KiB naming the library FILE (ld.so.cache=FILE) copied into
// `folder`/cached, a folder the loader searches through that cache alone.
bool CaseFilesOverEtc(const std::string& folder, const Case& c);

// In the process's mount namespace, the folder of the C library with the libraries of
// libc-folder=FILE[:FOLDER] in it too, each in its FOLDER below it (an overlay whose upper
// layer is in `folder`), where the loader finds them without LD_LIBRARY_PATH, in its
// default folders or in their subfolders (glibc-hwcaps/x86-64-v2, tls, the platform's).
bool PlaceLibraries(const std::string& folder, const std::vector<std::string>& placements);

// In the process's mount namespace, the locales built for the tests (TRELVAN_TEST_LOCPATH)
// in the system's own folder of locales too (an overlay of the two, read only), where the
// C library finds them without LOCPATH, as it finds those the machine has made.
bool ShowSystemLocales();

// In the process's mount namespace, the state file /run/systemd/machines/`name` that
// systemd-machined keeps for a container it runs: a file system of the case's own over
// the deepest of those folders that exists, with the rest made in it.
bool ShowMachine(const std::string& name);
}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_MOUNTS_H_
