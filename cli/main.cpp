#include "cli/entry.h"
#include "sandbox/sandbox.h"
#include "cli/terminate.h"

int main(int argc, char** argv) {
  trelvan::EndSilentlyOnTermination();
  trelvan::sandbox::RestrictBeforeLookup();
  return trelvan::RunEntry(argc, argv);
}
