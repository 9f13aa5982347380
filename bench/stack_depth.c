// How deep a run of the program reaches into its stack: the stack below the entry's stack
// pointer is painted before the first instruction, the run goes on under ptrace, and at its exit
// the lowest byte that is no longer paint is the deepest point any frame reached. The signal
// frames the kernel builds count too: they lie on the same stack, the handlers having none of
// their own.
//
//   stack_depth PROGRAM normal|division|fault|nested
//
// normal: the inputs 12 and 18. division: 0 and 0, a SIGFPE in the program. fault: a SIGSEGV
// sent while it waits in its first read. nested: the same, and another SIGSEGV at the start of
// every write of the exit sequence after it, up to a burst's 64: each starts the sequence again
// one level deeper, at the deepest a pass reaches, for as long as the queue of reports takes
// them, and one that finds it full is let go at once, a signal frame on top of the innermost.
// That is the deepest a burst sent from outside can nest. The program runs with an empty
// environment and no arguments.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

enum { Span = 64 * 1024, Paint = 0x5c, MaxNested = 64, WriteCall = 1 };
static unsigned char stack[Span];

static void fail(const char* what) {
  fprintf(stderr, "stack_depth: %s: %s\n", what, strerror(errno));
  exit(2);
}

// Where the paint ends: the lowest byte a frame has written, as a distance below `top`.
static unsigned long depth(int memory, unsigned long top) {
  if (pread(memory, stack, Span, (off_t)(top - Span)) != Span) fail("reading the stack");
  for (unsigned long i = 0; i < Span; ++i) {
    if (stack[i] != Paint) return Span - i;
  }
  return 0;
}

// True while the program sleeps in read on descriptor 0.
static int reading(pid_t pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/syscall", pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  const int asleep = fgets(line, sizeof line, file) != NULL && strncmp(line, "0 0x0 ", 6) == 0;
  fclose(file);
  return asleep;
}

static void wait_for(pid_t pid, int* status) {
  if (waitpid(pid, status, 0) != pid) fail("waitpid");
  if (WIFEXITED(*status) || WIFSIGNALED(*status)) {
    fprintf(stderr, "stack_depth: the program ended before its exit could be watched\n");
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stack_depth PROGRAM normal|division|fault|nested\n");
    return 2;
  }
  const char* mode = argv[2];
  const int nested = strcmp(mode, "nested") == 0;
  const int signalled = nested || strcmp(mode, "fault") == 0;
  const char* input = strcmp(mode, "normal") == 0 ? "12\n18\n\n"
                      : strcmp(mode, "division") == 0 ? "0\n0\n\n"
                      : signalled ? ""
                                  : NULL;
  if (input == NULL) {
    fprintf(stderr, "stack_depth: no mode %s\n", mode);
    return 2;
  }

  int in[2];
  if (pipe(in) != 0) fail("pipe");
  if (write(in[1], input, strlen(input)) != (ssize_t)strlen(input)) fail("write");
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(in[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    close(in[0]);
    close(in[1]);
    close(null);
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    char* const arguments[] = {argv[1], NULL};
    char* const environment[] = {NULL};
    execve(argv[1], arguments, environment);
    _exit(127);
  }
  close(in[0]);
  // A fault run keeps the input open, so that the program waits in its first read.
  if (!signalled) close(in[1]);

  int status;
  wait_for(pid, &status);  // the stop after exec, before the first instruction
  if (ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEEXIT | PTRACE_O_TRACESYSGOOD) != 0)
    fail("PTRACE_SETOPTIONS");
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) fail("PTRACE_GETREGS");
  const unsigned long top = regs.rsp;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/mem", pid);
  const int memory = open(path, O_RDWR);
  if (memory < 0) fail(path);
  memset(stack, Paint, sizeof stack);
  if (pwrite(memory, stack, Span, (off_t)(top - Span)) != Span) fail("painting the stack");

  // Free running up to the first fault; in the nested mode, from there on from call to call.
  enum __ptrace_request resume = PTRACE_CONT;
  ptrace(resume, pid, 0, 0);
  if (signalled) {
    while (!reading(pid)) usleep(1000);
    printf("%s: %lu bytes below the entry's stack pointer while waiting in the first read\n",
           mode, depth(memory, top));
    kill(pid, SIGSEGV);
  }

  unsigned long interrupted = 0;  // the stack pointer at the first fault signal
  int faults_sent = 0;
  for (;;) {
    wait_for(pid, &status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) break;
    const int signal = WSTOPSIG(status);
    if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) fail("PTRACE_GETREGS");
    if (signal == (SIGTRAP | 0x80)) {
      // A system-call stop; at the entry of a write (rax not yet the result), one more fault.
      if (regs.orig_rax == WriteCall && regs.rax == (unsigned long long)-ENOSYS &&
          faults_sent < MaxNested) {
        kill(pid, SIGSEGV);
        ++faults_sent;
      }
      ptrace(resume, pid, 0, 0);
      continue;
    }
    if (interrupted == 0) {
      // One step with the signal stops the program on the handler's first instruction, its
      // stack pointer on the frame the kernel built.
      interrupted = regs.rsp;
      ptrace(PTRACE_SINGLESTEP, pid, 0, signal);
      wait_for(pid, &status);
      if (ptrace(PTRACE_GETREGS, pid, 0, &regs) != 0) fail("PTRACE_GETREGS");
      printf("%s: the kernel's signal frame takes %lu bytes\n", mode,
             interrupted - (unsigned long)regs.rsp);
      if (nested) resume = PTRACE_SYSCALL;
      ptrace(resume, pid, 0, 0);
      continue;
    }
    ptrace(resume, pid, 0, signal);
  }

  unsigned long code = 0;
  ptrace(PTRACE_GETEVENTMSG, pid, 0, &code);
  const unsigned long deepest = depth(memory, top);
  printf("%s: status %lu, at most %lu bytes below the entry's stack pointer", mode, code >> 8,
         deepest);
  if (interrupted != 0) printf(", %lu below the first fault's", deepest - (top - interrupted));
  if (nested) printf(", with %d more faults in the exit sequence", faults_sent);
  printf("\n");
  ptrace(PTRACE_CONT, pid, 0, 0);
  waitpid(pid, &status, 0);
  return 0;
}
