// Fuzz target: vzhost's command line. The input is split at NUL bytes into
// arguments; parsing must answer true or false with a message, never crash,
// and a frame range it accepts is ordered and within the frames the host's
// time holds. Each output pattern is also expanded for the first frame.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vzhost_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words{"vzhost"};
  std::string word;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  if (words.size() > 64) return 0;
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  VzOptions opts;
  std::string error;
  bool ok = vz_parse_args(static_cast<int>(argv.size()), argv.data(), &opts, &error);
  if (!ok && error.empty()) __builtin_trap();  // a refusal always says why
  // An effect named is an effect given (an empty name too, which the host
  // refuses rather than take the node's first).
  if (ok && !opts.effect.empty() && !opts.effectGiven) __builtin_trap();
  // Frames taken lie within the limit, in order, and a walk over them ends
  // at the last one.
  if (ok && (opts.firstFrame < -kVzFrameLimit || opts.lastFrame > kVzFrameLimit || opts.frames().count() < 1))
    __builtin_trap();
  if (ok) {
    long long walked = 0;
    for (int f : VzFrameRange{opts.lastFrame - 1, opts.lastFrame}) walked += f == opts.lastFrame;
    if (walked != 1) __builtin_trap();
  }
  if (ok && !opts.out.empty()) {
    std::string path;
    if (!vz_frame_path(opts.out, opts.firstFrame, &path, &error) && error.empty()) __builtin_trap();
  }
  return 0;
}
