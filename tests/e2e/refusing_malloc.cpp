// An allocator for the end-to-end tests that refuses, in the program under test, every
// block above a fixed size, as a machine whose memory has run out would: a case preloads
// it (LD_PRELOAD) and passes an argument longer than that, so that the copy of the
// argument cannot be made. Smaller blocks, and every block of a launcher that the program
// runs under (a memory checker's shell script, which copies the same long argument), come
// from the C library's allocator. Like the name-service module, it takes nothing of the
// C++ runtime.
#include <errno.h>  // program_invocation_short_name

#include <cstddef>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

// Above the C++ runtime's emergency exception pool (about 73 KiB on 64-bit targets), which
// it allocates at start-up, and below the 100,000-byte argument of the test case.
constexpr std::size_t kLargestBlock = 96 * 1024;

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (size > kLargestBlock && std::strcmp(program_invocation_short_name, "trelvan") == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
