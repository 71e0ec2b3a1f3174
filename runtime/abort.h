// The engine's one non-local error exit. Code that meets an unrecoverable
// error reports it with Q_error and then calls abort_to_top_level_cxx, which
// throws; the host-facing entry points and the parallel runner's worker entry
// are the only places that catch it.
#pragma once

class VerorudaZuradOzudazuru {
 public:
  explicit VerorudaZuradOzudazuru(int c) : code(c) {}
  ~VerorudaZuradOzudazuru() {}
  int code;  // -100 when memory ran out, 1 for every other abort
};

// Throws VerorudaZuradOzudazuru carrying code; never returns.
[[noreturn]] void abort_to_top_level_cxx(int code);
