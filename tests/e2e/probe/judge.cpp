// The judging: every job's attempts in turn, each result against what the case expects,
// and a line on standard error for each that went otherwise.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/e2e/probe/attempt.h"

namespace probe {

Judge::Judge() : not_root_(getuid() != 0 || Expected().from_root) {}

void Judge::Exactly(const Attempt& attempt, const char* kind) {
  const int result = attempt.run();
  if (result == attempt.expected || (attempt.also != 0 && result == attempt.also)) return;
  std::fprintf(stderr, "probe: %s: %s %s, got %s (%d)\n", attempt.what, kind,
               ErrorName(attempt.expected), ErrorName(result), result);
  as_expected_ = false;
}

void Judge::Refused(const Attempt& attempt) {
  const bool by_landlock = attempt.landlock <= Expected().landlock;
  bool applies = by_landlock;
  if (attempt.who == Who::kNotRoot) {
    applies = not_root_ || (attempt.landlock > 0 && by_landlock);
  } else if (attempt.who == Who::kFromRoot) {
    applies = Expected().from_root || (attempt.landlock > 0 && by_landlock);
  }
  if (applies) {
    RefusedWith(attempt);
  } else if (attempt.otherwise != 0 && attempt.who == Who::kAnyone) {
    Attempt below = attempt;
    below.expected = attempt.otherwise;
    RefusedWith(below);
  }
}

const char* ErrorName(int error) {
  switch (error) {
    case 0:
      return "success";
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case ENOSYS:
      return "ENOSYS";
    default:
      return std::strerror(error);
  }
}

bool Probe() {
  ReadExpectation();
  Judge judge;
  ProbeFiles(judge);
  ProbeSockets(judge);
  ProbeProcesses(judge);
  ProbeTerminal(judge);
  ProbeKernel(judge);
  ProbeIdentity(judge);
  return judge.as_expected();
}

}  // namespace probe
