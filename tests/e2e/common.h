// What the end-to-end runner and its fixtures share: the runner's environment read, a
// text split at a separator, a file read whole, and the folders a case is given.
#ifndef TRELVAN_TESTS_E2E_COMMON_H_
#define TRELVAN_TESTS_E2E_COMMON_H_

#include <string>
#include <vector>

namespace e2e {

// The runner's environment variable `name`, or `fallback` where it is not set.
std::string Env(const char* name, const char* fallback = "");

// `text`'s parts between `separator`s, with an empty last part where it ends with one.
std::vector<std::string> Split(const std::string& text, char separator);

// The whole of the file at `path`, or "" where it cannot be read.
std::string ReadFile(const std::string& path);

// A new folder trelvan-e2e-`kind`-XXXXXX in `parent`, by its path.
std::string MakeTemporaryFolder(const std::string& parent, const std::string& kind);

// `relative`'s folders made in `base`, each of mode 0755 (whatever the runner's umask),
// so that any user the lookup runs as may pass.
bool MakeFolders(const std::string& base, const std::string& relative);

}  // namespace e2e

#endif  // TRELVAN_TESTS_E2E_COMMON_H_
