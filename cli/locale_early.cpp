#include "cli/locale_early.h"

#include "cli/command.h"
#include "cli/platform.h"
#include "lookup/text.h"

namespace trelvan {
namespace {

bool HasC1Byte(const char* text) {
  for (; *text != '\0'; ++text) {
    const auto byte = static_cast<unsigned char>(*text);
    if (byte >= 0x80 && byte <= 0x9f) return true;
  }
  return false;
}

}  // namespace

void LoadLocaleFromLocpath(int argc, char** argv, char** environment) {
  bool locale_path = false;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (platform::BeginsWith(*entry, "LOCPATH=")) locale_path = true;
  }
  if (locale_path && argc > 1 && (IsAddress(argv[1]) || HasC1Byte(argv[1]))) {
    text::LoadLocale();
  }
}

}  // namespace trelvan
