// The abort exception's thrower.
#include "runtime/abort.h"

void abort_to_top_level_cxx(int code) { throw VerorudaZuradOzudazuru(code); }
