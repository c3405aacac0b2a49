/*
 * Runs the lookup only after abort handling, locale preparation and the sandbox, in that order.
 */
#include "cli/entry.h"
#include "cli/terminate.h"
#include "sandbox/sandbox.h"

int main(int argc, char** argv, char** envp) {
  trelvan::EndSilentlyOnTermination();
  trelvan::PrepareBeforeSandbox(argc, argv, envp);
  trelvan::sandbox::RestrictBeforeLookup(envp);
  return trelvan::RunEntry(argc, argv);
}
