// What the fuzz targets share: a quiet error path, a scratch configuration
// folder for the process, the plug-in's start-up, and a scratch file for
// readers that take a path.
//
// Every target defines LLVMFuzzerTestOneInput. Built with clang and
// -fsanitize=fuzzer (scripts/fuzz.sh) it is a libFuzzer program; in the test
// build it is linked with replay_main.cpp, which feeds it the files of its
// committed corpus. A target must not leak, must not keep state that makes
// one input's result depend on the inputs before it (beyond caches the
// engine keeps per process), and must never call exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vzfuzz {

// Messages of the engine's error path are counted, not printed; the debug
// stream, the host stand-in's error sink and standard output are silenced
// for the rest of the process.
void quiet_errors();
// The process's scratch configuration folder (made on the first call and
// named by DODADIVA_DOROD_ADO), removed when the process ends.
const std::string &scratch_dir();
// Writes bytes to <scratch folder>/<name> and returns the path.
std::string write_scratch(const std::string &name, const uint8_t *data, size_t size);
std::string write_scratch(const std::string &name, const std::string &text);
// The plug-in's start-up as the module's load runs it (once per process).
void start_plugin_once();

}  // namespace vzfuzz
