// The runtime support library's front door: checked memory, error reporting
// and the error log, the abort exception, debug output, files and the
// configuration folder, fixed-point and float maths with their tables,
// random numbers, look-up tables, the parallel runner and the diagnostic log.
#pragma once

#include "runtime/types.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "runtime/quoted_files.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/files.h"
#include "runtime/debug.h"
#include "runtime/hostservices.h"
#include "runtime/runner.h"
#include "runtime/fixmath.h"
#include "runtime/fixvec.h"
#include "runtime/floatvec.h"
#include "runtime/random.h"
#include "runtime/names.h"
#include "runtime/strings.h"
#include "runtime/luts.h"
#include "runtime/splines.h"
#include "runtime/diaglog.h"
#include "runtime/timers.h"
