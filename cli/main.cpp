#include "cli/entry.h"
#include "cli/sandbox.h"

int main(int argc, char** argv) {
  trelvan::sandbox::RestrictBeforeLookup();
  return trelvan::RunEntry(argc, argv);
}
