// What trelvan gives up before its lookup. The lookup feeds answers from the network into
// the C library's resolver and into whatever name-service modules the machine names, code
// in which faults have been reachable from outside; with these rights given up, such a
// fault cannot write, delete or run anything.
//
// sandbox_linux.cpp uses Landlock; sandbox_none.cpp, for every other platform and for
// builds that must write files from inside the process, does nothing.
#ifndef TRELVAN_CLI_SANDBOX_H_
#define TRELVAN_CLI_SANDBOX_H_

namespace trelvan::sandbox {

// Gives up, for the rest of the process, creating, writing, truncating, renaming, linking
// and removing files and folders, making sockets, pipes, devices and symbolic links,
// running programs, listening on TCP ports, signalling other processes and connecting to
// abstract unix sockets: as much of that as the kernel can take away. Reading files, UDP,
// connecting over TCP and to unix sockets by path, and writing to the descriptors already
// open stay. Where the kernel offers none of it, or refuses, the process goes on as it
// was; this never fails and never prints.
//
// Called from main, before the entry: the tests run the entry in processes that go on
// writing files afterwards.
void GiveUpWritingAndRunning();

}  // namespace trelvan::sandbox

#endif  // TRELVAN_CLI_SANDBOX_H_
