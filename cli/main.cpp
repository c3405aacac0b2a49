#include "cli/entry.h"

int main(int argc, char** argv) { return trelvan::RunEntry(argc, argv); }
