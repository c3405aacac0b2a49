// What the front end needs of the platform: the component runtime, the start-up of the
// application framework, and the C runtime's multibyte-aware text search.
//
// platform_posix.cpp has nothing to start and succeeds; platform_windows.cpp makes the
// real calls.
#ifndef TRELVAN_CLI_PLATFORM_H_
#define TRELVAN_CLI_PLATFORM_H_

namespace trelvan::platform {

// Initialises the component runtime for this thread. Its result is not examined.
void StartComponentRuntime();

// Shuts the component runtime down. Runs after every outcome of the entry.
void StopComponentRuntime();

// Starts the application framework for this module with the raw command line. Returns
// false when the framework reports failure.
bool StartFramework();

// Makes a write to a pipe whose reader has gone fail as any other failed write does,
// instead of ending the process, so that the exit status can say so.
void TreatBrokenPipeAsWriteError();

// Whether the first occurrence of `prefix` in `text`, as the C runtime's multibyte-aware
// search over the process's character set finds it, stands at the very start of `text`.
bool BeginsWith(const char* text, const char* prefix);

}  // namespace trelvan::platform

#endif  // TRELVAN_CLI_PLATFORM_H_
