// The `uninstall` program.
#include "installer/uninstall/uninstall.h"

int main(int argc, char **argv) { return uninstall_main(argc, argv); }
