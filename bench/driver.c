// Runs programs for the benchmark table with fork, exec and wait4.
//
//   driver time RUNS INPUT PROGRAM ARG... [-- PROGRAM ARG...]...
//       RUNS rounds, each running every program once in an order of its own (A C B, B A C, ...),
//       each timed run right after an untimed run of the same program, with INPUT on a pipe as
//       its standard input and standard output on /dev/null. Prints a line per program: its median
//       wall time in microseconds and the medians of the per-round ratios of its time to the
//       first program's and to the second's.
//   driver rss INPUT LAUNCH PROGRAM ARG...
//       One run of PROGRAM under the starter LAUNCH (see launch.S); prints its ru_maxrss in KiB,
//       its minor page faults and its exit status. A run that fails prints a note and exits 1.
//   driver hwm INPUT PROGRAM ARG...
//       One run of PROGRAM, stopped as it exits so that its VmHWM can be read from /proc: the
//       kernel keeps ru_maxrss from counters that it sums only now and then, and for a program
//       of a few pages they still read 0, where VmHWM is summed exactly.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void Die(const char* what) {
  perror(what);
  exit(1);
}

static char* ReadWhole(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) Die(path);
  static char text[4096];
  *length = fread(text, 1, sizeof text, file);
  fclose(file);
  return text;
}

// The input goes into the pipe before the child starts: it is far below the pipe's capacity, so
// the child finds all of it there, as from a shell's here-string.
static int InputPipe(const char* text, size_t length) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Die("pipe");
  if (write(ends[1], text, length) != (ssize_t)length) Die("write");
  close(ends[1]);
  return ends[0];
}

static int devnull = -1;

// Forks and execs argv with `input` as standard input and `out` as standard output (with fd
// `extra` kept open as descriptor 3 when it is not -1), waits, and returns the child's status.
static int RunOnce(char* const argv[], int input, int out, int extra, struct rusage* usage) {
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    dup2(input, 0);
    dup2(out, 1);
    if (extra == 3) fcntl(3, F_SETFD, 0);
    if (extra >= 0 && extra != 3) dup2(extra, 3);
    execve(argv[0], argv, environ);
    _exit(127);
  }
  int status = 0;
  while (wait4(child, &status, 0, usage) < 0) {
    if (errno != EINTR) Die("wait4");
  }
  return status;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

// Wall time of one run, pipe set-up excluded.
static double TimeOnce(char* const argv[], const char* text, size_t length) {
  const int input = InputPipe(text, length);
  struct rusage usage;
  const double start = Now();
  const int status = RunOnce(argv, input, devnull, -1, &usage);
  const double elapsed = Now() - start;
  close(input);
  if (!WIFEXITED(status)) {
    fprintf(stderr, "driver: %s did not exit normally\n", argv[0]);
    exit(1);
  }
  return elapsed;
}

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, Ascending);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

enum { MaxPrograms = 8 };

// Rounds of every program in turn, so that whatever drifts over the minute (frequency, other
// load) weighs on each program alike; a ratio is taken within one round. A long run (the
// interpreter's) leaves the next one slower: the caches hold its megabytes and not the next
// program's code, and the processor has been idle for a while. The untimed run takes that, so
// that each program is timed as when it runs again and again, and the order, drawn anew each
// round, spreads what is left over all programs instead of always on the one that follows.
static int Time(int argc, char** argv) {
  if (argc < 4) return 2;
  const int runs = atoi(argv[1]);
  if (runs < 1) return 2;
  size_t length = 0;
  const char* text = ReadWhole(argv[2], &length);
  char** programs[MaxPrograms];
  int count = 0;
  programs[count++] = argv + 3;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    argv[i] = NULL;
    if (i + 1 == argc || count == MaxPrograms) return 2;
    programs[count++] = argv + i + 1;
  }
  double* times[MaxPrograms];
  double* over_first[MaxPrograms];
  double* over_second[MaxPrograms];
  for (int p = 0; p < count; ++p) {
    times[p] = malloc(sizeof(double) * (size_t)runs);
    over_first[p] = malloc(sizeof(double) * (size_t)runs);
    over_second[p] = malloc(sizeof(double) * (size_t)runs);
    if (!times[p] || !over_first[p] || !over_second[p]) Die("malloc");
  }
  // A few rounds first, so that every program is in the page cache.
  for (int i = 0; i < 5; ++i) {
    for (int p = 0; p < count; ++p) TimeOnce(programs[p], text, length);
  }
  for (int i = 0; i < runs; ++i) {
    int order[MaxPrograms];
    for (int p = 0; p < count; ++p) order[p] = p;
    for (int p = count - 1; p > 0; --p) {
      const int other = rand() % (p + 1);
      const int swap = order[p];
      order[p] = order[other];
      order[other] = swap;
    }
    for (int turn = 0; turn < count; ++turn) {
      TimeOnce(programs[order[turn]], text, length);
      times[order[turn]][i] = TimeOnce(programs[order[turn]], text, length);
    }
    for (int p = 0; p < count; ++p) {
      over_first[p][i] = times[p][i] / times[0][i];
      over_second[p][i] = times[p][i] / times[count > 1 ? 1 : 0][i];
    }
  }
  for (int p = 0; p < count; ++p) {
    printf("program %d us %.1f over_first %.3f over_second %.3f\n", p, Median(times[p], runs),
           Median(over_first[p], runs), Median(over_second[p], runs));
  }
  return 0;
}

static int Rss(int argc, char** argv) {
  if (argc < 4) return 2;
  size_t length = 0;
  const char* text = ReadWhole(argv[1], &length);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) Die("pipe");
  const int input = InputPipe(text, length);
  struct rusage usage;
  const int status = RunOnce(argv + 2, input, devnull, report[1], &usage);
  close(report[1]);
  // ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, as launch.S writes them.
  long usage_words[6] = {0};
  if (read(report[0], usage_words, sizeof usage_words) != (ssize_t)sizeof usage_words) {
    fprintf(stderr, "driver: %s reported no resource usage\n", argv[2]);
    return 1;
  }
  printf("maxrss_kib %ld minflt %ld status %d\n", usage_words[0], usage_words[4],
         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

static long HighWaterMark(pid_t child) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* status = fopen(path, "r");
  if (status == NULL) Die(path);
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

static int Hwm(int argc, char** argv) {
  if (argc < 3) return 2;
  size_t length = 0;
  const char* text = ReadWhole(argv[1], &length);
  const int input = InputPipe(text, length);
  pid_t child = fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    dup2(input, 0);
    dup2(devnull, 1);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execve(argv[2], argv + 2, environ);
    _exit(127);
  }
  long kib = -1;
  int status = 0;
  // Stopped first after the exec, then at the exit; other stops pass their signal on.
  for (;;) {
    if (waitpid(child, &status, 0) < 0) Die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      kib = HighWaterMark(child);
    } else if (WSTOPSIG(status) == SIGTRAP && kib < 0) {
      ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
    } else {
      pass = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, child, NULL, (void*)(long)pass);
  }
  if (kib < 0) {
    fprintf(stderr, "driver: no VmHWM for %s\n", argv[2]);
    return 1;
  }
  printf("vmhwm_kib %ld status %d\n", kib, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

int main(int argc, char** argv) {
  devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull < 0) Die("/dev/null");
  int result = 2;
  if (argc > 1 && strcmp(argv[1], "time") == 0) result = Time(argc - 1, argv + 1);
  if (argc > 1 && strcmp(argv[1], "rss") == 0) result = Rss(argc - 1, argv + 1);
  if (argc > 1 && strcmp(argv[1], "hwm") == 0) result = Hwm(argc - 1, argv + 1);
  if (result == 2) {
    fprintf(stderr,
            "usage: driver time RUNS INPUT PROGRAM ARG... [-- PROGRAM ARG...]...\n"
            "       driver rss INPUT LAUNCH PROGRAM ARG...\n"
            "       driver hwm INPUT PROGRAM ARG...\n");
  }
  return result;
}
