#include "cli/entry.h"
#include "cli/sandbox.h"

int main(int argc, char** argv) {
  trelvan::sandbox::GiveUpWritingAndRunning();
  return trelvan::RunEntry(argc, argv);
}
