/*
 * Stateless helpers that report failure differently: Env and ReadFile return a substitute string,
 * MakeTemporaryFolder throws, and MakeFolders returns false.
 */
#include "tests/e2e/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace e2e {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no part after a final separator: "a/" gives only "a" until this adds the empty
  // one. Empty text gives no parts.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeTemporaryFolder(const std::string& parent, const std::string& kind) {
  std::string path = parent + "/trelvan-e2e-" + kind + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, inside the string returned.
  if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot make " + path);
  return path;
}

bool MakeFolders(const std::string& base, const std::string& relative) {
  std::string path = base;
  for (const std::string& part : Split(relative, '/')) {
    if (part.empty()) continue;
    path += "/" + part;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // An existing folder is changed too, so one the runner does not own can fail here.
    if (chmod(path.c_str(), 0755) != 0) return false;
  }
  return true;
}
}  // namespace e2e
