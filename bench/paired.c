/* Paired wall time of several commands: each round runs every command once, in an order
   that turns by one each round, and takes each one's wall time (fork to reaped). Prints a
   line for each command: the median of its times in microseconds, then the medians over
   the rounds of its time divided by the first command's in the same round, of its time
   divided by its reference's, and of its time less that one's. A command's reference is
   the command before it, or the one numbered K (from 0) where the command's words begin
   with "@K". Comparing within a round
   cancels most of what a busy machine adds, which moves all the commands alike.

     paired ROUNDS "COMMAND WORDS" "COMMAND WORDS" ...

   Words are separated by single spaces; standard input and output are /dev/null. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCommands = 8, kMaxWords = 16 };

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static double RunOnce(char **argv) {
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double end = Now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    fprintf(stderr, "paired: %s did not run\n", argv[0]);
    exit(1);
  }
  return end - start;
}

static int Compare(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double Median(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, Compare);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc - 2 > kMaxCommands) {
    fprintf(stderr, "usage: paired ROUNDS COMMAND...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const int count = argc - 2;
  char *words[kMaxCommands][kMaxWords + 1];
  int reference[kMaxCommands];
  for (int c = 0; c < count; ++c) {
    reference[c] = c > 0 ? c - 1 : 0;
    if (argv[2 + c][0] == '@') {
      reference[c] = atoi(argv[2 + c] + 1);
      if (reference[c] < 0 || reference[c] >= count) reference[c] = 0;
      argv[2 + c] = strchr(argv[2 + c], ' ') != NULL ? strchr(argv[2 + c], ' ') + 1 : "";
    }
    int n = 0;
    for (char *word = strtok(argv[2 + c], " "); word != NULL && n < kMaxWords;
         word = strtok(NULL, " ")) {
      words[c][n++] = word;
    }
    words[c][n] = NULL;
  }
  double *time[kMaxCommands], *ratio[kMaxCommands], *step[kMaxCommands], *added[kMaxCommands];
  for (int c = 0; c < count; ++c) {
    time[c] = malloc(sizeof(double) * (size_t)rounds);
    ratio[c] = malloc(sizeof(double) * (size_t)rounds);
    step[c] = malloc(sizeof(double) * (size_t)rounds);
    added[c] = malloc(sizeof(double) * (size_t)rounds);
  }
  for (int r = -20; r < rounds; ++r) { /* twenty rounds of warm-up */
    double t[kMaxCommands];
    for (int i = 0; i < count; ++i) {
      const int c = (i + (r < 0 ? 0 : r)) % count;
      t[c] = RunOnce(words[c]);
    }
    if (r < 0) continue;
    for (int c = 0; c < count; ++c) {
      time[c][r] = t[c];
      ratio[c][r] = t[c] / t[0];
      step[c][r] = t[c] / t[reference[c]];
      added[c][r] = t[c] - t[reference[c]];
    }
  }
  for (int c = 0; c < count; ++c) {
    printf("%.1f %.4f %.4f %.1f\n", Median(time[c], rounds), Median(ratio[c], rounds),
           Median(step[c], rounds), Median(added[c], rounds));
  }
  return 0;
}
