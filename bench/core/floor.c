/* The least that any wrapper of Rscript pays: starts `Rscript` with this program's own
   arguments through posix_spawnp, waits for it and ends as it ended. Compiled static, this
   is the floor that corvel's own start cost is measured against. */
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  (void)argc;
  char* name = "Rscript";
  argv[0] = name;
  pid_t pid;
  if (posix_spawnp(&pid, name, NULL, NULL, argv, environ) != 0) return 127;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
