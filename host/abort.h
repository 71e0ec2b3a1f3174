// How the host adapter's entry points keep the engine's errors out of the
// host. The engine unwinds an unrecoverable error with the abort exception
// (runtime/abort.h); the operations the host calls run their work inside
// host_catch_abort, which turns that exception, and a failed allocation of
// the C++ runtime, into the neutral answer the operation gives the host.
// Every other exception passes through unchanged.
#pragma once

#include <new>
#include <utility>

#include "runtime/abort.h"
#include "runtime/errors.h"

// Reported when an allocation of the C++ runtime fails inside an entry point
// (the engine's own allocators report their failures themselves).
constexpr const char *HOST_BAD_ALLOC_TEXT = "Vazadara ran out of memory.\nNot enough memory.\n";

// fn() when it returns; on_abort when it unwinds with the abort exception or
// with std::bad_alloc (the latter reported at level 8 first).
template <class R, class Fn>
R host_catch_abort(R on_abort, Fn &&fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const VerorudaZuradOzudazuru &) {
    return on_abort;
  } catch (const std::bad_alloc &) {
    Q_error(8, "%s", HOST_BAD_ALLOC_TEXT);
    return on_abort;
  }
}

// The same for work without a result: true when fn returned, false when it
// was stopped by an abort.
template <class Fn>
bool host_catch_abort_void(Fn &&fn) {
  return host_catch_abort(false, [&]() {
    std::forward<Fn>(fn)();
    return true;
  });
}
