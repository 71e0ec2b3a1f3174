// The scratch file a reader's fuzz entry writes its input to, so that the
// reader can open it by path: one per process and entry, in $TMPDIR (else
// /tmp), removed when the process ends. Header only, as the routines' tests
// include the entries themselves.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vzfuzz {

class ScratchFile {
 public:
  // suffix: the file name's ending (".gmi"), for readers that look at it.
  explicit ScratchFile(const std::string &suffix) {
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vzfuzz-XXXXXX" + suffix;
    int fd = mkstemps(name.data(), (int)suffix.size());
    if (fd >= 0) {
      close(fd);
      path_ = name;
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;

  // Replaces the file's contents with the bytes; its path, or "" when it
  // cannot be written.
  std::string write(const uint8_t *data, size_t size) const {
    if (path_.empty()) return path_;
    FILE *f = fopen(path_.c_str(), "wb");
    if (!f) return std::string();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    return path_;
  }

 private:
  std::string path_;
};

}  // namespace vzfuzz
