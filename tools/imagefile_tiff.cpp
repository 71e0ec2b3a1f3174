// TIFF files for vzhost, through the effect routines' own TIFF reader and
// writer: uncompressed big-endian 8-bit RGB or grey on reading, 8-bit RGB on
// writing. Kept apart from imagefile.cpp so the hook there stays a few lines.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "routines/tiff.h"
#include "runtime/abort.h"
#include "runtime/errors.h"
#include "tools/imagefile.h"

namespace {

// The reader's and writer's messages, collected for the caller's error.
std::string *collected = nullptr;
int collect(int, const char *text) {
  if (collected) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (!collected->empty()) *collected += "; ";
    *collected += t;
  }
  return 0;
}
struct Collect {
  explicit Collect(std::string *to) : previous(Q_set_err_handler(collect)) { collected = to; }
  ~Collect() {
    Q_set_err_handler(previous);
    collected = nullptr;
  }
  error_handler previous;
};

unsigned char to_byte(const VzImage &img, size_t k) {
  if (img.bytes == 1) return img.samples[k];
  if (img.bytes == 2) {
    uint16_t v;
    memcpy(&v, &img.samples[2 * k], 2);
    return (unsigned char)((v * 255u + 32767u) / 65535u);
  }
  float f;
  memcpy(&f, &img.samples[4 * k], 4);
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return (unsigned char)std::lround(f * 255.0f);
}

}  // namespace

bool vz_is_tiff_name(const std::string &path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = (char)tolower((unsigned char)c);
  return ext == "tif" || ext == "tiff";
}

bool vz_read_tiff(const std::string &path, VzImage *image, std::string *error) {
  std::string messages;
  Collect scope(&messages);
  tinfo *t = nullptr;
  try {
    t = open_tiff_for_read(path.c_str());
    bool ok = false;
    if (t->valid) {
      if (t->image_width > VZ_MAX_IMAGE_SIDE || t->image_length > VZ_MAX_IMAGE_SIDE) {
        messages += (messages.empty() ? "" : "; ") + std::string("the picture is larger than ") +
                    std::to_string(VZ_MAX_IMAGE_SIDE) + " pixels a side";
      } else {
        image->width = t->image_width;
        image->height = t->image_length;
        image->channels = 3;
        image->bytes = 1;
        image->samples.assign(3 * (size_t)t->pixel_count, 0);
        ok = read_tiff_pixels_into_rgb_image(t, image->samples.data()) == 0;
      }
    }
    close_tiff(t);
    if (!ok) *error = path + ": cannot read the TIFF file" + (messages.empty() ? "" : ": " + messages);
    return ok;
  } catch (const VerorudaZuradOzudazuru &) {
    *error = path + ": " + (messages.empty() ? "cannot read the TIFF file" : messages);
    return false;
  }
}

bool vz_write_tiff(const std::string &path, const VzImage &image, std::string *error) {
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      image.samples.size() != (size_t)image.width * image.height * image.channels * image.bytes) {
    *error = "the image to write is malformed";
    return false;
  }
  std::vector<unsigned char> rgb(3 * (size_t)image.width * image.height);
  const int ch = image.channels;
  for (size_t i = 0; i < (size_t)image.width * image.height; i++)
    for (int c = 0; c < 3; c++) rgb[3 * i + c] = to_byte(image, i * ch + (ch >= 3 ? c : 0));
  std::string messages;
  Collect scope(&messages);
  try {
    write_rgb_tiff_file(path.c_str(), image.width, image.height, rgb.data());
  } catch (const VerorudaZuradOzudazuru &) {
  }
  if (!messages.empty()) {
    *error = path + ": " + messages;
    return false;
  }
  return true;
}
