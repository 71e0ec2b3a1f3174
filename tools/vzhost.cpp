// vzhost: the command-line host. Until the plug-in module exists it prints the
// runtime's self-check.
#include <cstdio>

#include "runtime/runtime.h"

int main() {
  printf("vzhost: runtime self-check\n");
  printf("fix one = %d\n", FIX_ONE);
  return 0;
}
