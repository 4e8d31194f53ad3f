/* Stand-in for Rscript that writes each of its arguments to standard output, each ended
   by a NUL byte, so that the caller can replay exactly the same command line. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout) != strlen(argv[i]) + 1) return 1;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
