/* Runs a command with its standard output sent to /dev/null, waits for it and prints the
   peak resident set that the kernel reports for it (ru_maxrss, in KiB), its exit status and
   its minor page faults (ru_minflt). A tool of its own rather than a script language's, because a child's ru_maxrss
   also counts the memory it held between fork and exec: a small static launcher keeps that
   part negligible. The figures cover the command and every descendant that it waited for. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: maxrss COMMAND [ARG...]\n", stderr);
    return 2;
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%ld %d %ld\n", usage.ru_maxrss, code, usage.ru_minflt);
  return 0;
}
