// The `hostfinder` program.
#include "installer/hostfinder/hostfinder.h"

int main(int argc, char **argv) { return hostfinder_main(argc, argv); }
