// The shared parts of the fuzz targets; see fuzz_common.h.
#include "fuzz/fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/my_nadic.h"
#include "host/plugin.h"
#include "runtime/errors.h"
#include "runtime/files.h"

namespace vzfuzz {

namespace {

int count_error(int, const char *) { return 0; }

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

void quiet_errors() { Q_set_err_handler(count_error); }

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
