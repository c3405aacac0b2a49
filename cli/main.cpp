#include "cli/entry.h"
#include "sandbox/sandbox.h"
#include "cli/terminate.h"

int main(int argc, char** argv, char** envp) {
  trelvan::EndSilentlyOnTermination();
  trelvan::sandbox::RestrictBeforeLookup(envp);
  return trelvan::RunEntry(argc, argv);
}
