// The shared parts of the fuzz targets; see fuzz_common.h.
#include "fuzz/fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "platform/nrihost/nrisys.h"
#include "runtime/debug.h"
#include "runtime/errors.h"
#include "runtime/files.h"

namespace vzfuzz {

namespace {

int count_error(int, const char *) { return 0; }
void drop_message(const char *, void *) {}

// Removes the scratch folder at exit.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vzfuzz-XXXXXX";
    if (mkdtemp(templ.data())) path = templ;
    setenv("DODADIVA_DOROD_ADO", path.c_str(), 1);
    reset_config_dir_cache();
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

void quiet_errors() {
  Q_set_err_handler(count_error);
  // The other ways out for messages go nowhere either: the engine's debug
  // stream (the preprocessor's reports), the host stand-in's error sink (its
  // expression messages) and standard output (the reader's prints). The
  // fuzzer and the sanitizers write to standard error, which stays.
  static const bool silenced = [] {
    if (FILE *none = fopen("/dev/null", "w")) set_debug_fd(none);
    NRiSys::setErrorSink(drop_message, nullptr);
    fflush(stdout);
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      close(fd);
    }
    return true;
  }();
  (void)silenced;
}

const std::string &scratch_dir() {
  static ScratchFolder folder;
  return folder.path;
}

std::string write_scratch(const std::string &name, const uint8_t *data, size_t size) {
  std::string path = scratch_dir() + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    if (size > 0) fwrite(data, 1, size, f);
    fclose(f);
  }
  return path;
}

std::string write_scratch(const std::string &name, const std::string &text) {
  return write_scratch(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

void start_plugin_once() {
  static bool started = false;
  if (started) return;
  started = true;
  scratch_dir();
  vazadara_plugin_static_init();
  my_nadic_register_class();
}

}  // namespace vzfuzz
