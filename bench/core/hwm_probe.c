/* Stand-in for Rscript that reports its parent's peak resident set (VmHWM, in KiB) while the
   parent is still alive and waiting for it. The parent is the program that started this
   stand-in, so the figure covers that program alone and none of its children. The line goes
   to the file named by CORVEL_BENCH_HWM_FILE, or to standard output without it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/status", (long)getppid());
  FILE* status = fopen(path, "r");
  if (status == NULL) return 1;
  char line[256];
  long hwm = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) hwm = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  if (hwm < 0) return 1;
  const char* name = getenv("CORVEL_BENCH_HWM_FILE");
  FILE* out = name != NULL ? fopen(name, "w") : stdout;
  if (out == NULL) return 1;
  fprintf(out, "%ld\n", hwm);
  return fclose(out) == 0 ? 0 : 1;
}
