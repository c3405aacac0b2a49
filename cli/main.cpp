/*
 * Loads a needed LOCPATH locale before the sandbox can hide its files, then returns RunCommand's
 * exit status.
 */
#include "cli/command.h"
#include "cli/locale_early.h"
#include "cli/terminate.h"
#include "sandbox/sandbox.h"

int main(int argc, char** argv, char** envp) {
  trelvan::EndSilentlyOnTermination();
  trelvan::LoadLocaleFromLocpath(argc, argv, envp);
  trelvan::sandbox::RestrictBeforeLookup(envp);
  return trelvan::RunCommand(argc, argv);
}
