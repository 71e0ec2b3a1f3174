// Fuzz target: an image file as vzhost reads it (PAM, PGM, PPM, PFM). An
// image that reads is written as PAM and read back, and must come back the
// same.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/imagefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  VzImage image;
  std::string error;
  if (!vz_parse_image(data, size, "fuzz", &image, &error)) return 0;
  if (image.samples.size() != (size_t)image.height * image.rowBytes()) __builtin_trap();
  std::vector<unsigned char> bytes;
  if (!vz_encode_image(image, "pam", &bytes, &error)) return 0;
  VzImage back;
  if (!vz_parse_image(bytes.data(), bytes.size(), "fuzz.pam", &back, &error)) __builtin_trap();
  if (back.width != image.width || back.height != image.height || back.channels != image.channels)
    __builtin_trap();
  if (image.bytes != 4 && back.samples != image.samples) __builtin_trap();
  return 0;
}
