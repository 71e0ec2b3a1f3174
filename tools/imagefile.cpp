// Reading and writing PAM, PNM and PFM files.
#include "tools/imagefile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// A cursor over the header of an image file.
struct Header {
  const unsigned char *data;
  size_t size;
  size_t pos = 0;
  const std::string &name;

  bool at_end() const { return pos >= size; }
  int peek() const { return pos < size ? data[pos] : -1; }

  // Skips white space and '#' comments (to the end of their line).
  void skip_space() {
    while (pos < size) {
      unsigned char c = data[pos];
      if (c == '#') {
        while (pos < size && data[pos] != '\n') pos++;
      } else if (isspace(c)) {
        pos++;
      } else {
        break;
      }
    }
  }

  // A run of non-space characters.
  std::string word() {
    skip_space();
    size_t start = pos;
    while (pos < size && !isspace(data[pos]) && pos - start < 64) pos++;
    return std::string((const char *)data + start, pos - start);
  }

  // A decimal number in 0 .. 2^31-1; false when the next word is not one.
  bool number(long *v) {
    std::string w = word();
    if (w.empty() || w.size() > 10) return false;
    for (char c : w)
      if (!isdigit((unsigned char)c)) return false;
    long n = strtol(w.c_str(), nullptr, 10);
    if (n > 2147483647L) return false;
    *v = n;
    return true;
  }

  // Consumes the single white-space character that ends a PNM header.
  bool end_of_header() {
    if (pos >= size || !isspace(data[pos])) return false;
    pos++;
    return true;
  }
};

bool fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

bool check_size(const std::string &name, long w, long h, std::string *error) {
  if (w < 1 || h < 1)
    return fail(error, name + ": image size " + std::to_string(w) + " x " + std::to_string(h) + " is empty");
  if (w > VZ_MAX_IMAGE_SIDE || h > VZ_MAX_IMAGE_SIDE)
    return fail(error, name + ": image size " + std::to_string(w) + " x " + std::to_string(h) +
                           " is too large (at most " + std::to_string(VZ_MAX_IMAGE_SIDE) + " a side)");
  return true;
}

// Copies the pixel data of a PAM or PNM file: big-endian samples of up to
// maxval, scaled to 255 or 65535 when maxval is another value.
bool read_integer_samples(Header &h, long maxval, VzImage *img, std::string *error) {
  size_t in_bytes = maxval > 255 ? 2 : 1;
  size_t count = (size_t)img->width * (size_t)img->height * (size_t)img->channels;
  size_t need = count * in_bytes;
  if (h.size - h.pos < need)
    return fail(error, h.name + ": the file is truncated: " + std::to_string(need) + " bytes of pixels expected, " +
                           std::to_string(h.size - h.pos) + " found");
  img->bytes = (int)in_bytes;
  img->samples.resize(count * in_bytes);
  const unsigned char *p = h.data + h.pos;
  long full = in_bytes == 2 ? 65535 : 255;
  for (size_t i = 0; i < count; i++) {
    long v = in_bytes == 2 ? ((long)p[2 * i] << 8 | p[2 * i + 1]) : p[i];
    if (v > maxval)
      return fail(error, h.name + ": sample " + std::to_string(v) + " is above the maximum " + std::to_string(maxval));
    if (maxval != full) v = (v * full * 2 + maxval) / (maxval * 2);  // nearest
    if (in_bytes == 2) {
      uint16_t s = (uint16_t)v;
      memcpy(&img->samples[2 * i], &s, 2);
    } else {
      img->samples[i] = (unsigned char)v;
    }
  }
  return true;
}

bool parse_pam(Header &h, VzImage *img, std::string *error) {
  long w = -1, ht = -1, depth = -1, maxval = -1;
  std::string tupltype;
  for (;;) {
    h.skip_space();
    if (h.at_end()) return fail(error, h.name + ": the PAM header has no ENDHDR");
    std::string key = h.word();
    if (h.at_end()) return fail(error, h.name + ": the file is truncated in its PAM header");
    if (key == "ENDHDR") {
      // The header ends with the line break after ENDHDR.
      while (!h.at_end() && h.peek() != '\n') {
        if (!isspace(h.peek())) return fail(error, h.name + ": text after ENDHDR");
        h.pos++;
      }
      if (h.at_end()) return fail(error, h.name + ": the file is truncated after ENDHDR");
      h.pos++;
      break;
    }
    long *target = nullptr;
    if (key == "WIDTH")
      target = &w;
    else if (key == "HEIGHT")
      target = &ht;
    else if (key == "DEPTH")
      target = &depth;
    else if (key == "MAXVAL")
      target = &maxval;
    if (target) {
      if (!h.number(target)) return fail(error, h.name + ": PAM " + key + " is not a number");
    } else if (key == "TUPLTYPE") {
      tupltype = h.word();
    } else {
      return fail(error, h.name + ": unknown PAM header field '" + key + "'");
    }
  }
  if (w < 0 || ht < 0 || depth < 0 || maxval < 0)
    return fail(error, h.name + ": the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
  if (depth < 1 || depth > 4)
    return fail(error, h.name + ": PAM depth " + std::to_string(depth) + " is not 1 to 4");
  if (maxval < 1 || maxval > 65535)
    return fail(error, h.name + ": PAM maximum " + std::to_string(maxval) + " is not 1 to 65535");
  if (!check_size(h.name, w, ht, error)) return false;
  img->width = (int)w;
  img->height = (int)ht;
  img->channels = (int)depth;
  return read_integer_samples(h, maxval, img, error);
}

bool parse_pnm(Header &h, int channels, VzImage *img, std::string *error) {
  long w, ht, maxval;
  if (!h.number(&w) || !h.number(&ht) || !h.number(&maxval))
    return fail(error, h.name + ": the PNM header's width, height and maximum are not all numbers");
  if (maxval < 1 || maxval > 65535)
    return fail(error, h.name + ": PNM maximum " + std::to_string(maxval) + " is not 1 to 65535");
  if (!check_size(h.name, w, ht, error)) return false;
  if (!h.end_of_header()) return fail(error, h.name + ": the file is truncated after its header");
  img->width = (int)w;
  img->height = (int)ht;
  img->channels = channels;
  return read_integer_samples(h, maxval, img, error);
}

bool parse_pfm(Header &h, int channels, VzImage *img, std::string *error) {
  long w, ht;
  if (!h.number(&w) || !h.number(&ht)) return fail(error, h.name + ": the PFM header's width and height are not numbers");
  std::string scale_text = h.word();
  char *end = nullptr;
  double scale = strtod(scale_text.c_str(), &end);
  if (scale_text.empty() || *end || scale == 0.0 || !std::isfinite(scale))
    return fail(error, h.name + ": the PFM scale '" + scale_text + "' is not a non-zero number");
  if (!check_size(h.name, w, ht, error)) return false;
  if (!h.end_of_header()) return fail(error, h.name + ": the file is truncated after its header");
  size_t count = (size_t)w * (size_t)ht * (size_t)channels;
  if (h.size - h.pos < count * 4)
    return fail(error, h.name + ": the file is truncated: " + std::to_string(count * 4) + " bytes of pixels expected, " +
                           std::to_string(h.size - h.pos) + " found");
  img->width = (int)w;
  img->height = (int)ht;
  img->channels = channels;
  img->bytes = 4;
  img->samples.resize(count * 4);
  bool little = scale < 0;
  const unsigned char *p = h.data + h.pos;
  size_t row = (size_t)w * (size_t)channels;
  // PFM rows run from the bottom up.
  for (long y = 0; y < ht; y++) {
    const unsigned char *src = p + (size_t)(ht - 1 - y) * row * 4;
    unsigned char *dst = &img->samples[(size_t)y * row * 4];
    for (size_t i = 0; i < row; i++) {
      uint32_t u = little ? (uint32_t)src[4 * i] | (uint32_t)src[4 * i + 1] << 8 | (uint32_t)src[4 * i + 2] << 16 |
                                (uint32_t)src[4 * i + 3] << 24
                          : (uint32_t)src[4 * i + 3] | (uint32_t)src[4 * i + 2] << 8 |
                                (uint32_t)src[4 * i + 1] << 16 | (uint32_t)src[4 * i] << 24;
      memcpy(dst + 4 * i, &u, 4);
    }
  }
  return true;
}

std::string lower_extension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = (char)tolower((unsigned char)c);
  return ext;
}

// Sample i of an image as a value in 0..1 (floats unclamped).
double sample01(const VzImage &img, size_t i) {
  if (img.bytes == 1) return img.samples[i] / 255.0;
  if (img.bytes == 2) {
    uint16_t s;
    memcpy(&s, &img.samples[2 * i], 2);
    return s / 65535.0;
  }
  float f;
  memcpy(&f, &img.samples[4 * i], 4);
  return f;
}

unsigned to_int_sample(double v, unsigned full) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return full;
  return (unsigned)(v * full + 0.5);
}

// The grey, red, green, blue and alpha of pixel p.
void pixel_rgba(const VzImage &img, size_t p, double *r, double *g, double *b, double *a) {
  size_t base = p * (size_t)img.channels;
  if (img.channels <= 2) {
    *r = *g = *b = sample01(img, base);
    *a = img.channels == 2 ? sample01(img, base + 1) : 1.0;
  } else {
    *r = sample01(img, base);
    *g = sample01(img, base + 1);
    *b = sample01(img, base + 2);
    *a = img.channels == 4 ? sample01(img, base + 3) : 1.0;
  }
}

}  // namespace

bool vz_parse_image(const unsigned char *data, size_t size, const std::string &name, VzImage *image,
                    std::string *error) {
  *image = VzImage{};
  if (size < 2) return fail(error, name + ": not an image file (too short)");
  Header h{data, size, 2, name};
  char a = (char)data[0], b = (char)data[1];
  if (a == 'P' && b == '7') return parse_pam(h, image, error);
  if (a == 'P' && b == '5') return parse_pnm(h, 1, image, error);
  if (a == 'P' && b == '6') return parse_pnm(h, 3, image, error);
  if (a == 'P' && b == 'F') return parse_pfm(h, 3, image, error);
  if (a == 'P' && b == 'f') return parse_pfm(h, 1, image, error);
  if (a == 'P' && (b == '1' || b == '2' || b == '3' || b == '4'))
    return fail(error, name + ": plain-text and bitmap PNM files are not read; use binary P5, P6 or P7");
  return fail(error, name + ": not a PAM, PNM or PFM file");
}

bool vz_read_image(const std::string &path, VzImage *image, std::string *error) {
  if (vz_is_tiff_name(path)) return vz_read_tiff(path, image, error);  // TIFF hook
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return fail(error, path + ": cannot open: " + strerror(errno));
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return fail(error, path + ": not a regular file");
  }
  std::vector<unsigned char> data((size_t)st.st_size);
  size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
  fclose(f);
  if (got != data.size()) return fail(error, path + ": cannot read the whole file");
  return vz_parse_image(data.data(), data.size(), path, image, error);
}

std::string vz_image_type_for(const std::string &path) {
  std::string ext = lower_extension(path);
  if (ext == "pam" || ext == "pgm" || ext == "ppm" || ext == "pfm") return ext;
  return "";
}

bool vz_encode_image(const VzImage &img, const std::string &type, std::vector<unsigned char> *out,
                     std::string *error) {
  out->clear();
  if (img.width < 1 || img.height < 1 || img.channels < 1 || img.channels > 4 ||
      (img.bytes != 1 && img.bytes != 2 && img.bytes != 4) ||
      img.samples.size() != (size_t)img.width * img.height * img.channels * img.bytes)
    return fail(error, "the image to write is malformed");
  size_t npix = (size_t)img.width * (size_t)img.height;
  char head[160];
  if (type == "pam" || type == "pgm" || type == "ppm") {
    int ch = type == "pam" ? img.channels : (type == "pgm" ? 1 : 3);
    int ob = img.bytes == 1 ? 1 : 2;  // floats become 16-bit
    unsigned full = ob == 1 ? 255 : 65535;
    if (type == "pam") {
      static const char *const kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
      snprintf(head, sizeof head, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", img.width,
               img.height, ch, full, kTypes[ch - 1]);
    } else {
      snprintf(head, sizeof head, "P%c\n%d %d\n%u\n", type == "pgm" ? '5' : '6', img.width, img.height, full);
    }
    out->insert(out->end(), head, head + strlen(head));
    out->reserve(out->size() + npix * (size_t)ch * (size_t)ob);
    auto put = [&](unsigned v) {
      if (ob == 2) out->push_back((unsigned char)(v >> 8));
      out->push_back((unsigned char)(v & 0xff));
    };
    for (size_t p = 0; p < npix; p++) {
      if (type == "pam" && img.bytes != 4) {
        // Same channels and depth: the samples as they are.
        for (int c = 0; c < ch; c++) {
          size_t i = p * (size_t)ch + (size_t)c;
          if (img.bytes == 1) {
            put(img.samples[i]);
          } else {
            uint16_t s;
            memcpy(&s, &img.samples[2 * i], 2);
            put(s);
          }
        }
        continue;
      }
      double r, g, b, a;
      pixel_rgba(img, p, &r, &g, &b, &a);
      if (type == "pam") {
        for (int c = 0; c < ch; c++) put(to_int_sample(sample01(img, p * (size_t)ch + (size_t)c), full));
      } else if (type == "pgm") {
        put(to_int_sample(img.channels <= 2 ? r : 0.299 * r + 0.587 * g + 0.114 * b, full));
      } else {
        put(to_int_sample(r, full));
        put(to_int_sample(g, full));
        put(to_int_sample(b, full));
      }
    }
    return true;
  }
  if (type == "pfm") {
    int ch = img.channels <= 2 ? 1 : 3;
    snprintf(head, sizeof head, "P%c\n%d %d\n-1.0\n", ch == 3 ? 'F' : 'f', img.width, img.height);
    out->insert(out->end(), head, head + strlen(head));
    for (int y = img.height - 1; y >= 0; y--) {  // bottom row first
      for (int x = 0; x < img.width; x++) {
        size_t p = (size_t)y * (size_t)img.width + (size_t)x;
        double v[4];
        pixel_rgba(img, p, &v[0], &v[1], &v[2], &v[3]);
        for (int c = 0; c < ch; c++) {
          float f = (float)v[c];
          uint32_t u;
          memcpy(&u, &f, 4);
          for (int k = 0; k < 4; k++) out->push_back((unsigned char)(u >> (8 * k)));
        }
      }
    }
    return true;
  }
  return fail(error, "unknown output type '" + type + "'");
}

bool vz_write_image(const std::string &path, const VzImage &image, std::string *error) {
  if (vz_is_tiff_name(path)) return vz_write_tiff(path, image, error);  // TIFF hook
  std::string type = vz_image_type_for(path);
  if (type.empty()) return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  std::vector<unsigned char> bytes;
  if (!vz_encode_image(image, type, &bytes, error)) return false;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return fail(error, path + ": cannot create: " + strerror(errno));
  size_t put = fwrite(bytes.data(), 1, bytes.size(), f);
  int closed = fclose(f);
  if (put != bytes.size() || closed != 0) return fail(error, path + ": cannot write: " + strerror(errno));
  return true;
}
