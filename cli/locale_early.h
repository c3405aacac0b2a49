// The user's locale, loaded before the sandbox where the sandbox could keep its files out
// of reach: a LOCPATH folder that the lookup's identity may not read (root's lookup runs
// as 65534); the system's locales every user may read, and are loaded when first needed.
#ifndef TRELVAN_CLI_LOCALE_EARLY_H_
#define TRELVAN_CLI_LOCALE_EARLY_H_

namespace trelvan {

// Loads the user's locale now where LOCPATH is in `environment` and the run will need
// the locale: a reverse lookup, whose name comes back in capitals, or an argument with a
// byte of 0x80 to 0x9f, which a failure line on a terminal shows escaped only in a
// character set of single bytes. Called from main before the sandbox, with RunCommand's
// arguments.
void LoadLocaleFromLocpath(int argc, char** argv, char** environment);

}  // namespace trelvan

#endif  // TRELVAN_CLI_LOCALE_EARLY_H_
