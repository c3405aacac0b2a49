// Standard output as a non-blocking pipe, where a write can fail and a later flush still
// succeed: the stream's error flag is then all that remembers the lost output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "tests/fake_sockets.h"
#include "tests/test_locale.h"

namespace trelvan {
namespace {

// Swaps standard output for the write end of a non-blocking pipe while it lives, and puts
// everything back, the stream's error flag included, when it goes.
class NonBlockingPipeAsStdout {
 public:
  NonBlockingPipeAsStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (pipe(ends_) != 0) return;
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    dup2(ends_[1], STDOUT_FILENO);
  }
  ~NonBlockingPipeAsStdout() {
    Drain();
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  NonBlockingPipeAsStdout(const NonBlockingPipeAsStdout&) = delete;
  NonBlockingPipeAsStdout& operator=(const NonBlockingPipeAsStdout&) = delete;

  void Fill() {
    const std::vector<char> block(4096, 'f');
    while (write(STDOUT_FILENO, block.data(), block.size()) > 0) {
    }
  }
  std::string Drain() {
    std::string drained;
    char block[4096];
    for (ssize_t n; (n = read(ends_[0], block, sizeof block)) > 0;) drained.append(block, n);
    return drained;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

TEST(FinalWrite, AWriteThatFailedEarlierFailsTheRunThoughTheLastFlushSucceeds) {
  testing_locale::UseCLocale();
  fake::ResetSockets();
  std::string program = "trelvan";
  std::string name = "host.example";
  char* argv[] = {program.data(), name.data(), nullptr};

  int status = -1;
  bool flag_set_before_the_run = false;
  std::string reached_the_reader;
  {
    NonBlockingPipeAsStdout out;
    out.Fill();
    // Larger than the stream's buffer, so it goes to the full pipe at once and fails.
    const std::string lost(64 * 1024, 'x');
    std::fwrite(lost.data(), 1, lost.size(), stdout);
    std::fflush(stdout);
    flag_set_before_the_run = std::ferror(stdout) != 0;
    out.Drain();  // the reader catches up: from here on every write finds room
    status = RunCommand(2, argv);
    reached_the_reader = out.Drain();
  }
  ASSERT_TRUE(flag_set_before_the_run) << "the set-up did not make a write fail";
  EXPECT_EQ(reached_the_reader, "192.0.2.7\n");
  EXPECT_EQ(status, kExitOutputFailed);
}

}  // namespace
}  // namespace trelvan
