/* Paired wall time of several commands. Each round runs every command once, in an order
   drawn afresh at random for that round (a seeded generator, so a run can be repeated),
   and takes each one's wall time, fork to reaped: no command always follows the same
   one, whose after-effects (caches, the scheduler's choice of processor) would otherwise
   fall on it alone. Comparing within a round cancels most of what a busy machine adds,
   which moves all the commands of a round alike.

     paired [-s SEED] ROUNDS "COMMAND WORDS" "COMMAND WORDS" ...

   The first command runs twice each round, the second time as the control, numbered
   last: the same program measured against itself shows how far two identical commands'
   figures lie apart on this machine, the floor below which a difference says nothing.

   Prints, the commands numbered from 0 in the order given and the control last:
     # seed SEED rounds ROUNDS commands COUNT
     time I MEDIAN_US LOW HIGH                      for each command
     pair I J RATIO LOW HIGH ADDED_US LOW HIGH      for each two commands
   the median of a command's times in microseconds; the median over the rounds of I's
   time divided by J's in the same round, and of I's time less J's. Each with its 95 %
   confidence interval: the order statistics' (the ranks that hold the median with 95 %
   probability by the binomial law), which asks nothing of the shape of the times.

   Words are separated by single spaces; standard input and output are /dev/null. A
   command that cannot run, or is killed by a signal, ends the measurement. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 24, kMaxWords = 16, kWarmUpRounds = 20 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int null_fd;

static double RunOnce(char **argv) {
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double end = Now();
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    fprintf(stderr, "paired: %s did not run to its end\n", argv[0]);
    exit(1);
  }
  return end - start;
}

/* splitmix64: small, and the same sequence for the same seed everywhere. */
static uint64_t state;

static uint64_t Next(void) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/* A uniform draw from [0, bound), without the modulo's bias. */
static unsigned Below(unsigned bound) {
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t x;
  do x = Next();
  while (x >= limit);
  return (unsigned)(x % bound);
}

static int Compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

struct Summary {
  double median, low, high;
};

/* The median of `values` (sorted in place) and its 95 % interval: with n values, the
   ranks n/2 -+ 1.96 sqrt(n)/2 hold the median with that probability. */
static struct Summary Summarise(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, Compare);
  struct Summary s;
  s.median = count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
  const double half = 1.96 * sqrt((double)count) / 2;
  int low = (int)floor(count / 2.0 - half), high = (int)ceil(count / 2.0 + half);
  if (low < 0) low = 0;
  if (high > count - 1) high = count - 1;
  s.low = values[low];
  s.high = values[high];
  return s;
}

int main(int argc, char **argv) {
  uint64_t seed = (uint64_t)time(NULL) ^ ((uint64_t)getpid() << 32);
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-s") == 0) {
    seed = strtoull(argv[2], NULL, 10);
    first = 3;
  }
  const int count = argc - first - 1; /* the commands named, without the control */
  if (count < 1 || count + 1 > kMaxCommands || atoi(argv[first]) < 1) {
    fprintf(stderr, "usage: paired [-s SEED] ROUNDS COMMAND...\n");
    return 2;
  }
  const int rounds = atoi(argv[first]);
  state = seed;
  null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  char *words[kMaxCommands][kMaxWords + 1];
  for (int c = 0; c < count; ++c) {
    int n = 0;
    for (char *word = strtok(argv[first + 1 + c], " "); word != NULL && n < kMaxWords;
         word = strtok(NULL, " ")) {
      words[c][n++] = word;
    }
    words[c][n] = NULL;
    if (n == 0) {
      fprintf(stderr, "paired: command %d has no words\n", c);
      return 2;
    }
  }
  const int all = count + 1; /* the control last: the first command again */
  memcpy(words[count], words[0], sizeof words[0]);

  double *time[kMaxCommands];
  double *scratch = malloc(sizeof(double) * (size_t)rounds);
  for (int c = 0; c < all; ++c) {
    time[c] = malloc(sizeof(double) * (size_t)rounds);
    if (time[c] == NULL || scratch == NULL) return 1;
  }
  int order[kMaxCommands];
  for (int r = -kWarmUpRounds; r < rounds; ++r) {
    for (int i = 0; i < all; ++i) order[i] = i;
    for (int i = all - 1; i > 0; --i) { /* Fisher and Yates */
      const unsigned j = Below((unsigned)i + 1);
      const int swap = order[i];
      order[i] = order[j];
      order[j] = swap;
    }
    double t[kMaxCommands];
    for (int i = 0; i < all; ++i) t[order[i]] = RunOnce(words[order[i]]);
    if (r < 0) continue;
    for (int c = 0; c < all; ++c) time[c][r] = t[c];
  }
  printf("# seed %llu rounds %d commands %d\n", (unsigned long long)seed, rounds, all);
  for (int c = 0; c < all; ++c) {
    memcpy(scratch, time[c], sizeof(double) * (size_t)rounds);
    const struct Summary t = Summarise(scratch, rounds);
    printf("time %d %.1f %.1f %.1f\n", c, t.median, t.low, t.high);
  }
  for (int i = 0; i < all; ++i) {
    for (int j = 0; j < all; ++j) {
      if (i == j) continue;
      for (int r = 0; r < rounds; ++r) scratch[r] = time[i][r] / time[j][r];
      const struct Summary q = Summarise(scratch, rounds);
      for (int r = 0; r < rounds; ++r) scratch[r] = time[i][r] - time[j][r];
      const struct Summary d = Summarise(scratch, rounds);
      printf("pair %d %d %.4f %.4f %.4f %.1f %.1f %.1f\n", i, j, q.median, q.low, q.high, d.median,
             d.low, d.high);
    }
  }
  return 0;
}
