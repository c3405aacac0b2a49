/*
 * An environment scan and a test of the argument together decide whether the locale is loaded
 * here.
 */
#include "cli/locale_early.h"

#include "cli/command.h"
#include "cli/platform.h"
#include "lookup/control_bytes.h"
#include "lookup/text.h"

namespace trelvan {

void LoadLocaleFromLocpath(int argc, char** argv, char** environment) {
  bool locale_path = false;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (platform::BeginsWith(*entry, "LOCPATH=")) locale_path = true;
  }
  // argc is tested first, since argv[1] is null when no argument was given.
  if (locale_path && argc > 1 && (IsAddress(argv[1]) || text::HasC1Bytes(argv[1]))) {
    text::LoadLocale();
  }
}

}  // namespace trelvan
