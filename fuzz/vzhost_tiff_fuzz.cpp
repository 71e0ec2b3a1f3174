// Fuzz target: a TIFF file as vzhost reads it (libtiff behind the checks of
// what the strips and tiles can hold). A picture that reads has the size
// and layout it says; it is written as TIFF and read back, and must come
// back of the same size and layout.
//
// The reader is held to 512 MB (VAZADARA_MAX_MEMORY_MB, unless the run sets
// it), as a user may hold it: a file whose strips truly hold a large picture
// is then refused by the memory check rather than read, and what the fuzzer
// finds over its memory limits (scripts/fuzz.sh sets them at 512 MB and the
// fuzzer's own share above it) is memory the reader did not count. So only
// one picture is held at a time: the first is let go before the copy
// written of it is read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "tools/imagefile.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("VAZADARA_MAX_MEMORY_MB", "512", 0);
  vzfuzz::quiet_errors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = vzfuzz::write_scratch("in.tif", data, size);
  VzImage image;
  std::string error;
  if (!vz_read_tiff_here(path, &image, &error)) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      (image.bytes != 1 && image.bytes != 2 && image.bytes != 4) ||
      image.samples.size() != (size_t)image.height * image.rowBytes())
    __builtin_trap();
  const std::string back = vzfuzz::scratch_dir() + "/back.tif";
  if (!vz_write_tiff(back, image, &error)) __builtin_trap();
  std::vector<unsigned char>().swap(image.samples);  // its sizes stay
  VzImage again;
  if (!vz_read_tiff_here(back, &again, &error)) __builtin_trap();
  if (again.width != image.width || again.height != image.height || again.channels != image.channels ||
      again.bytes != image.bytes)
    __builtin_trap();
  return 0;
}
