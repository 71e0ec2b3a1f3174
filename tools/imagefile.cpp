// Reading and writing PAM, PNM and PFM files.
#include "tools/imagefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pages.h"
#include "tools/vzhost_args.h"

namespace {

// A cursor over the header of an image file.
struct Header {
  const unsigned char *data;
  size_t size;
  size_t pos = 0;
  const std::string &name;
  // netpbm's rule for PGM and PPM headers: a '#' anywhere, even right after
  // a number's digits, starts a comment that runs to the end of its line
  // and separates what stands either side as white space does ("7# c\n5"
  // is 7 and 5). PAM comments are whole lines, so there '#' inside a word
  // is part of it.
  bool commentsSplitWords = false;

  bool at_end() const { return pos >= size; }
  int peek() const { return pos < size ? data[pos] : -1; }

  // Skips white space and '#' comments (to the end of their line).
  void skip_space() {
    while (pos < size) {
      unsigned char c = data[pos];
      if (c == '#') {
        while (pos < size && data[pos] != '\n' && !(commentsSplitWords && data[pos] == '\r')) pos++;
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
    while (pos < size && !isspace(data[pos]) && !(commentsSplitWords && data[pos] == '#') && pos - start < 64) pos++;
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

  // Consumes the single white-space character that ends a PNM header, or a
  // comment that follows the last number, through the line break that ends
  // it (as netpbm reads it).
  bool end_of_header() {
    if (commentsSplitWords && pos < size && data[pos] == '#') {
      while (pos < size && data[pos] != '\n' && data[pos] != '\r') pos++;
    }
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

// The parsers work in place: buf holds the whole file, h reads its header,
// and the pixel data after the header becomes the image's samples in the
// same memory.

// The pixel data of a PAM or PNM file: big-endian samples of up to maxval,
// scaled to 255 or 65535 when maxval is another value.
bool read_integer_samples(Header &h, std::vector<unsigned char> &buf, long maxval, VzImage *img,
                          std::string *error) {
  size_t in_bytes = maxval > 255 ? 2 : 1;
  size_t count = (size_t)img->width * (size_t)img->height * (size_t)img->channels;
  size_t need = count * in_bytes;
  if (h.size - h.pos < need)
    return fail(error, h.name + ": the file is truncated: " + std::to_string(need) + " bytes of pixels expected, " +
                           std::to_string(h.size - h.pos) + " found");
  img->bytes = (int)in_bytes;
  unsigned char *d = buf.data();
  const unsigned char *p = buf.data() + h.pos;  // at or after d: each sample is read before it is written
  auto above = [&](long v) {
    return fail(error, h.name + ": sample " + std::to_string(v) + " is above the maximum " + std::to_string(maxval));
  };
  if (in_bytes == 1) {
    if (maxval == 255) {
      memmove(d, p, count);
    } else {
      for (size_t i = 0; i < count; i++) {
        long v = p[i];
        if (v > maxval) return above(v);
        d[i] = (unsigned char)((v * 255 * 2 + maxval) / (maxval * 2));  // nearest
      }
    }
  } else {
    for (size_t i = 0; i < count; i++) {
      long v = (long)p[2 * i] << 8 | p[2 * i + 1];
      if (v > maxval) return above(v);
      if (maxval != 65535) v = (v * 65535 * 2 + maxval) / (maxval * 2);
      uint16_t s = (uint16_t)v;
      memcpy(d + 2 * i, &s, 2);
    }
  }
  buf.resize(need);
  img->samples = std::move(buf);
  return true;
}

bool parse_pam(Header &h, std::vector<unsigned char> &buf, VzImage *img, std::string *error) {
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
      if (tupltype.empty()) return fail(error, h.name + ": PAM TUPLTYPE is empty");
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
  if (!tupltype.empty()) {
    // The kinds of tuple this program knows, and their depths; alpha is the
    // last channel and, as netpbm writes it, straight.
    static const struct {
      const char *name;
      long depth;
    } kKnown[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3},
                  {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
    const auto *known = std::find_if(std::begin(kKnown), std::end(kKnown),
                                     [&](const auto &k) { return tupltype == k.name; });
    if (known == std::end(kKnown))
      return fail(error, h.name + ": PAM TUPLTYPE " + tupltype +
                             " is not one that is read (GRAYSCALE, RGB, GRAYSCALE_ALPHA, RGB_ALPHA, BLACKANDWHITE)");
    if (known->depth != depth)
      return fail(error, h.name + ": PAM TUPLTYPE " + tupltype + " has " + std::to_string(known->depth) +
                             " channel(s), but DEPTH is " + std::to_string(depth));
  }
  if (!check_size(h.name, w, ht, error)) return false;
  img->width = (int)w;
  img->height = (int)ht;
  img->channels = (int)depth;
  if (!read_integer_samples(h, buf, maxval, img, error)) return false;
  vz_premultiply_image(img);  // straight alpha in the file
  return true;
}

bool parse_pnm(Header &h, std::vector<unsigned char> &buf, int channels, VzImage *img, std::string *error) {
  h.commentsSplitWords = true;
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
  return read_integer_samples(h, buf, maxval, img, error);
}

bool parse_pfm(Header &h, std::vector<unsigned char> &buf, int channels, VzImage *img, std::string *error) {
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
  unsigned char *d = buf.data();
  memmove(d, buf.data() + h.pos, count * 4);
  buf.resize(count * 4);
  // PFM rows run from the bottom up: swap them into place, a row at a time.
  size_t row = (size_t)w * (size_t)channels * 4;
  std::vector<unsigned char> spare(row);
  for (long y = 0; y < ht / 2; y++) {
    unsigned char *a = d + (size_t)y * row, *b = d + (size_t)(ht - 1 - y) * row;
    memcpy(spare.data(), a, row);
    memcpy(a, b, row);
    memcpy(b, spare.data(), row);
  }
  // Samples in the machine's byte order.
  const bool little = scale < 0;
  for (size_t i = 0; i < count; i++) {
    const unsigned char *q = d + 4 * i;
    uint32_t u = little ? (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24
                        : (uint32_t)q[3] | (uint32_t)q[2] << 8 | (uint32_t)q[1] << 16 | (uint32_t)q[0] << 24;
    memcpy(d + 4 * i, &u, 4);
  }
  img->samples = std::move(buf);
  return true;
}

// Parses the file in buf, whose memory becomes the image's samples.
bool parse_buffer(std::vector<unsigned char> &buf, const std::string &name, VzImage *image, std::string *error) {
  *image = VzImage{};
  if (buf.size() < 2) return fail(error, name + ": not an image file (too short)");
  Header h{buf.data(), buf.size(), 2, name};
  char a = (char)buf[0], b = (char)buf[1];
  bool ok;
  if (a == 'P' && b == '7')
    ok = parse_pam(h, buf, image, error);
  else if (a == 'P' && b == '5')
    ok = parse_pnm(h, buf, 1, image, error);
  else if (a == 'P' && b == '6')
    ok = parse_pnm(h, buf, 3, image, error);
  else if (a == 'P' && b == 'F')
    ok = parse_pfm(h, buf, 3, image, error);
  else if (a == 'P' && b == 'f')
    ok = parse_pfm(h, buf, 1, image, error);
  else if (a == 'P' && (b == '1' || b == '2' || b == '3' || b == '4'))
    return fail(error, name + ": plain-text and bitmap PNM files are not read; use binary P5, P6 or P7");
  else
    return fail(error,
                name + ": not a PAM, PGM, PPM or PFM file; vzhost reads those, and TIFF files named .tif or .tiff");
  if (!ok) *image = VzImage{};
  return ok;
}

std::string lower_extension(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = (char)tolower((unsigned char)c);
  return ext;
}

enum FileType { FILE_PAM, FILE_PGM, FILE_PPM, FILE_PFM };

bool file_type_of(const std::string &type, FileType *t) {
  if (type == "pam")
    *t = FILE_PAM;
  else if (type == "pgm")
    *t = FILE_PGM;
  else if (type == "ppm")
    *t = FILE_PPM;
  else if (type == "pfm")
    *t = FILE_PFM;
  else
    return false;
  return true;
}

unsigned to_int_sample(double v, unsigned full) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return full;
  return (unsigned)(v * full + 0.5);
}

// One sample at p of B bytes: its integer value (B 1 or 2), or its value in
// 0..1 (floats unclamped).
template <int B>
unsigned raw_sample(const unsigned char *p) {
  if constexpr (B == 1) {
    return *p;
  } else {
    uint16_t s;
    memcpy(&s, p, 2);
    return s;
  }
}
template <int B>
double unit_sample(const unsigned char *p) {
  if constexpr (B == 1) {
    return *p / 255.0;
  } else if constexpr (B == 2) {
    uint16_t s;
    memcpy(&s, p, 2);
    return s / 65535.0;
  } else {
    float f;
    memcpy(&f, p, 4);
    return f;
  }
}

// The channels and sample bytes a file type stores for a view.
int file_channels(FileType t, const VzSampleView &v) {
  switch (t) {
    case FILE_PAM: return v.channels;
    case FILE_PGM: return 1;
    case FILE_PPM: return 3;
    case FILE_PFM: return v.channels <= 2 ? 1 : 3;
  }
  return 0;
}
int file_bytes(FileType t, const VzSampleView &v) { return t == FILE_PFM ? 4 : (v.bytes == 1 ? 1 : 2); }

std::string file_header(FileType t, const VzSampleView &v) {
  char head[160];
  int ch = file_channels(t, v);
  unsigned full = file_bytes(t, v) == 1 ? 255 : 65535;
  if (t == FILE_PAM) {
    static const char *const kTypes[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    snprintf(head, sizeof head, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", v.width,
             v.height, ch, full, kTypes[ch - 1]);
  } else if (t == FILE_PFM) {
    snprintf(head, sizeof head, "P%c\n%d %d\n-1.0\n", ch == 3 ? 'F' : 'f', v.width, v.height);
  } else {
    snprintf(head, sizeof head, "P%c\n%d %d\n%u\n", t == FILE_PGM ? '5' : '6', v.width, v.height, full);
  }
  return head;
}

// Writes an integer sample of ob bytes, big-endian.
inline unsigned char *put_int(unsigned char *o, unsigned v, int ob) {
  if (ob == 2) *o++ = (unsigned char)(v >> 8);
  *o++ = (unsigned char)(v & 0xff);
  return o;
}
inline unsigned char *put_float(unsigned char *o, double v) {
  float f = (float)v;
  uint32_t u;
  memcpy(&u, &f, 4);
  for (int k = 0; k < 4; k++) *o++ = (unsigned char)(u >> (8 * k));  // little-endian
  return o;
}

// Encodes row y (from the top) of the view as the file type stores it. The
// type and the view's layout are settled once per row; the pixel loops hold
// no test of them. Integer samples written at their own depth are copied;
// every other sample goes through its value in 0..1.
template <int B>
void encode_row(FileType t, const VzSampleView &v, int y, unsigned char *o) {
  const unsigned char *row = v.top + v.rowStep * (ptrdiff_t)y;
  const size_t step = (size_t)v.pixelStep * B;
  size_t off[4];
  for (int c = 0; c < 4; c++) off[c] = (size_t)v.slots[c] * B;
  const int n = v.width;
  const int ob = B == 1 ? 1 : 2;
  const unsigned full = B == 1 ? 255 : 65535;
  const bool grey = v.channels <= 2;
  switch (t) {
    case FILE_PAM: {
      const int ch = v.channels;
      if (ch == 2 || ch == 4) {
        // Straight colour in the file: divided by alpha.
        const size_t oa = off[ch - 1];
        for (int x = 0; x < n; x++, row += step) {
          if constexpr (B == 4) {
            const double a = unit_sample<B>(row + oa);
            for (int c = 0; c < ch - 1; c++)
              o = put_int(o, to_int_sample(a > 0 ? unit_sample<B>(row + off[c]) / a : 0.0, full), 2);
            o = put_int(o, to_int_sample(a, full), 2);
          } else {
            const unsigned a = raw_sample<B>(row + oa);
            for (int c = 0; c < ch - 1; c++) {
              const unsigned p = raw_sample<B>(row + off[c]);
              o = put_int(o, a == full ? p : vz_unpremultiply(p, a, full), ob);
            }
            o = put_int(o, a, ob);
          }
        }
        return;
      }
      for (int x = 0; x < n; x++, row += step)
        for (int c = 0; c < ch; c++) {
          if constexpr (B == 4)
            o = put_int(o, to_int_sample(unit_sample<B>(row + off[c]), full), 2);
          else if constexpr (B == 1)
            *o++ = row[off[c]];
          else
            o = put_int(o, raw_sample<B>(row + off[c]), 2);
        }
      return;
    }
    case FILE_PGM:
      for (int x = 0; x < n; x++, row += step) {
        if (grey) {
          if constexpr (B == 4)
            o = put_int(o, to_int_sample(unit_sample<B>(row + off[0]), full), ob);
          else
            o = put_int(o, raw_sample<B>(row + off[0]), ob);
        } else {
          double r = unit_sample<B>(row + off[0]), g = unit_sample<B>(row + off[1]), b = unit_sample<B>(row + off[2]);
          o = put_int(o, to_int_sample(0.299 * r + 0.587 * g + 0.114 * b, full), ob);
        }
      }
      return;
    case FILE_PPM: {
      const size_t o1 = grey ? off[0] : off[1], o2 = grey ? off[0] : off[2];
      for (int x = 0; x < n; x++, row += step) {
        if constexpr (B == 4) {
          o = put_int(o, to_int_sample(unit_sample<B>(row + off[0]), full), ob);
          o = put_int(o, to_int_sample(unit_sample<B>(row + o1), full), ob);
          o = put_int(o, to_int_sample(unit_sample<B>(row + o2), full), ob);
        } else if constexpr (B == 1) {
          o[0] = row[off[0]];
          o[1] = row[o1];
          o[2] = row[o2];
          o += 3;
        } else {
          o = put_int(o, raw_sample<B>(row + off[0]), 2);
          o = put_int(o, raw_sample<B>(row + o1), 2);
          o = put_int(o, raw_sample<B>(row + o2), 2);
        }
      }
      return;
    }
    case FILE_PFM: {
      const int ch = grey ? 1 : 3;
      for (int x = 0; x < n; x++, row += step)
        for (int c = 0; c < ch; c++) o = put_float(o, unit_sample<B>(row + off[c]));
      return;
    }
  }
}

void encode_row_of(FileType t, const VzSampleView &v, int y, unsigned char *o) {
  if (v.bytes == 1)
    encode_row<1>(t, v, y, o);
  else if (v.bytes == 2)
    encode_row<2>(t, v, y, o);
  else
    encode_row<4>(t, v, y, o);
}

bool view_ok(const VzSampleView &v) {
  if (v.width < 1 || v.height < 1 || v.channels < 1 || v.channels > 4 || !v.top ||
      (v.bytes != 1 && v.bytes != 2 && v.bytes != 4) || v.pixelStep < v.channels)
    return false;
  for (int c = 0; c < v.channels; c++)
    if (v.slots[c] < 0 || v.slots[c] >= v.pixelStep) return false;
  return true;
}

// Rows in the order the file stores them: PFM from the bottom up.
int file_row(FileType t, const VzSampleView &v, int i) { return t == FILE_PFM ? v.height - 1 - i : i; }

// The number after "NAME" in /proc/meminfo, in kB; false when there is none.
bool meminfo_kb(const char *name, uint64_t *kb) {
  FILE *f = fopen("/proc/meminfo", "r");
  if (!f) return false;
  char line[256];
  bool found = false;
  size_t n = strlen(name);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, name, n) == 0 && line[n] == ':') {
      *kb = strtoull(line + n + 1, nullptr, 10);
      found = true;
      break;
    }
  fclose(f);
  return found;
}

// A whole number read from a one-line file; false for "max" or no file.
bool file_number(const char *path, uint64_t *v) {
  FILE *f = fopen(path, "r");
  if (!f) return false;
  char line[64] = {0};
  bool ok = fgets(line, sizeof line, f) && isdigit((unsigned char)line[0]);
  fclose(f);
  if (ok) *v = strtoull(line, nullptr, 10);
  return ok;
}

// The limit VAZADARA_MAX_MEMORY_MB sets, in bytes; 0 when it sets none
// (vzhost refuses a setting it cannot use before it gets here).
uint64_t memory_limit_from_environment() {
  uint64_t bytes = 0;
  std::string ignored;
  return vz_memory_setting(&bytes, &ignored) ? bytes : 0;
}

uint64_t mb_up(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// The address space this process may still take under its limit (ulimit
// -v); UINT64_MAX when there is no limit.
uint64_t address_space_left() {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t used = vz_address_space_used();
  return (uint64_t)lim.rlim_cur > used ? (uint64_t)lim.rlim_cur - used : 0;
}

// The memory a buffer may take, and what sets it, for messages.
uint64_t memory_available(const char **source) {
  uint64_t avail = UINT64_MAX;
  *source = "this machine has available";
  if (uint64_t limit = memory_limit_from_environment()) {
    avail = limit;
    *source = "that VAZADARA_MAX_MEMORY_MB allows";
  } else {
    uint64_t kb = 0;
    if (meminfo_kb("MemAvailable", &kb)) avail = kb << 10;
    uint64_t max = 0, current = 0;
    if (file_number("/sys/fs/cgroup/memory.max", &max) && file_number("/sys/fs/cgroup/memory.current", &current))
      avail = std::min(avail, max > current ? max - current : 0);
  }
  const uint64_t space = address_space_left();
  if (space < avail) {
    avail = space;
    *source = "that the address-space limit (ulimit -v) leaves";
  }
  return avail;
}

// The folder of a path ("." for a bare name).
std::string folder_part(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Hidden files of writes in progress: ".vzpart-WHERE-PID-XXXXXX", PID the
// writer's process and WHERE a token of the machine's boot and the PID
// namespace it runs in (16 hex digits; "unknown" where /proc does not say).
// Whether PID's process lives can be asked only by a process of the same
// boot and namespace: writers on other machines sharing the folder, or in
// containers, are not to be judged. Short, whatever the destination's name,
// so that any name the folder takes leaves room for them.
constexpr const char kPartPrefix[] = ".vzpart-";

// The first line of a small file; empty when it cannot be read.
std::string first_line(const char *path) {
  std::string line;
  if (FILE *f = fopen(path, "re")) {
    char buf[128];
    if (fgets(buf, sizeof buf, f)) line = buf;
    fclose(f);
  }
  while (!line.empty() && isspace((unsigned char)line.back())) line.pop_back();
  return line;
}

// This process's WHERE token: a 64-bit FNV-1a hash of the kernel's boot id
// (random at each boot of each machine, shared by its containers) and the
// device and inode of its PID namespace.
const std::string &part_place() {
  static const std::string place = [] {
    const std::string boot = first_line("/proc/sys/kernel/random/boot_id");
    struct stat ns;
    if (boot.empty() || stat("/proc/self/ns/pid", &ns) != 0) return std::string("unknown");
    const std::string key = boot + "/" + std::to_string((unsigned long long)ns.st_dev) + ":" +
                            std::to_string((unsigned long long)ns.st_ino);
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", (unsigned long long)h);
    return std::string(hex);
  }();
  return place;
}

// The writer of a hidden part file, by its name: its WHERE token and PID.
// False when the name is not one of these (older names without a WHERE
// token are not).
bool part_writer(const char *name, std::string *place, long *pid) {
  const size_t k = sizeof kPartPrefix - 1;
  if (strncmp(name, kPartPrefix, k) != 0) return false;
  const char *p = name + k;
  const char *dash = strchr(p, '-');
  if (!dash || dash == p || dash - p > 16) return false;
  *place = std::string(p, (size_t)(dash - p));
  p = dash + 1;
  long n = 0;
  int digits = 0;
  for (; isdigit((unsigned char)*p) && digits < 10; p++, digits++) n = n * 10 + (*p - '0');
  if (digits == 0 || *p != '-' || strlen(p + 1) != 6) return false;
  *pid = n;
  return true;
}

// A new hidden name for a part file in folder (not yet made).
std::string part_name(const std::string &folder) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> count{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = ((uint64_t)ts.tv_sec * 1000000007u) ^ (uint64_t)ts.tv_nsec ^ (++count * 0x9e3779b97f4a7c15ull);
  std::string name = folder + "/" + kPartPrefix + part_place() + "-" + std::to_string((long)getpid()) + "-";
  for (int i = 0; i < 6; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    name += kChars[(x >> 33) % (sizeof kChars - 1)];
  }
  return name;
}

// Makes a new empty hidden part file in folder, open for reading and
// writing, with the permissions a new file gets; -1 with errno set when it
// cannot.
int make_part_file(const std::string &folder, std::string *part) {
  for (int tries = 0; tries < 100; tries++) {
    std::string name = part_name(folder);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *part = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// Whether files without a name can be linked into a folder: they are named
// through /proc.
bool can_link_unnamed() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// A new file without a name in folder, open for reading and writing; -1
// with errno set when the file system (or this machine) has none.
int make_unnamed_file(const std::string &folder) {
#ifdef O_TMPFILE
  if (can_link_unnamed()) return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#endif
  errno = EOPNOTSUPP;
  return -1;
}

// Whether open's failure says only that the folder's file system makes no
// files without a name.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Removes the hidden part files in folder whose writer is gone: those
// written in this boot and PID namespace (their WHERE token is this
// process's) whose process does not exist. Every other one is left alone.
void remove_stale_parts(const std::string &folder) {
  const std::string &here = part_place();
  if (here == "unknown") return;
  DIR *d = opendir(folder.c_str());
  if (!d) return;
  const long self = (long)getpid();
  std::string place;
  long pid = 0;
  while (dirent *e = readdir(d)) {
    if (!part_writer(e->d_name, &place, &pid) || place != here || pid <= 0 || pid == self) continue;
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// Where path leads: path itself, or the end of its chain of symbolic links
// (which need not exist yet). False with errno set on a loop.
bool follow_links(const std::string &path, std::string *dest) {
  std::string p = path;
  for (int i = 0; i < 40; i++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *dest = p;
      return true;
    }
    std::vector<char> buf((size_t)std::max<off_t>(st.st_size, 255) + 1);
    ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0 || (size_t)n >= buf.size()) {
      *dest = p;
      return true;
    }
    std::string target(buf.data(), (size_t)n);
    p = target[0] == '/' ? target : folder_part(p) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// Writes n bytes at fd; false with errno set when it cannot.
bool write_all(int fd, const unsigned char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= (size_t)w;
  }
  return true;
}

// Whether a failure to make or write a file says that this user may not.
bool not_permitted(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Whether this user may write the existing file dest (by its permissions,
// as the system judges them for this process); false with a message naming
// path when not.
bool may_write(const std::string &path, const std::string &dest, std::string *error) {
  if (faccessat(AT_FDCWD, dest.c_str(), W_OK, AT_EACCESS) == 0 || !not_permitted(errno)) return true;
  return fail(error, path + ": cannot write: " + strerror(errno) +
                         "; an output that exists is replaced only where its user may write it");
}

// Writes the whole file held at from into the existing file dest, in place:
// every name of dest then shows it, and dest keeps its owner, group and
// permissions. Room is reserved first where the file system can, so that a
// full disk is found before a byte of dest changes; then the bytes, the
// length, and a flush to the disk. path names dest in messages.
bool write_in_place(const std::string &path, const std::string &dest, int from, std::string *error) {
  int to = open(dest.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (to < 0) return fail(error, path + ": cannot write: " + strerror(errno));
  struct stat st;
  bool ok = fstat(from, &st) == 0;
  if (ok && st.st_size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0)
    ok = errno == EOPNOTSUPP || errno == ENOSYS;  // no reserving here: straight on
  std::vector<unsigned char> buf(ok ? (size_t)std::min<off_t>(st.st_size, 1 << 20) : 0);
  for (off_t at = 0; ok && at < st.st_size;) {
    const ssize_t n = pread(from, buf.data(), (size_t)std::min<off_t>((off_t)buf.size(), st.st_size - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    ok = lseek(to, at, SEEK_SET) == at && write_all(to, buf.data(), (size_t)n);
    at += n;
  }
  ok = ok && ftruncate(to, st.st_size) == 0 && fsync(to) == 0;
  const int err = errno;
  if (close(to) != 0 && ok) return fail(error, path + ": cannot write: " + strerror(errno));
  if (!ok) return fail(error, path + ": cannot write: " + strerror(err));
  return true;
}

}  // namespace

bool vz_memory_setting(uint64_t *bytes, std::string *error) {
  *bytes = 0;
  const char *e = getenv("VAZADARA_MAX_MEMORY_MB");
  if (!e || !*e) return true;
  double mb;
  if (!vz_read_number(e, &mb) || mb != std::floor(mb) || mb < 1) {
    *error = "VAZADARA_MAX_MEMORY_MB takes a whole number of MB of at least 1, not " + vz_quoted(e);
    return false;
  }
  // More MB than 64 bits of bytes can count is no limit below them.
  *bytes = mb >= 17592186044416.0 ? UINT64_MAX : (uint64_t)mb << 20;
  return true;
}

uint64_t vz_address_space_used() {
  uint64_t pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "re")) {
    unsigned long long n = 0;
    if (fscanf(f, "%llu", &n) == 1) pages = n;
    fclose(f);
  }
  return pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

uint64_t vz_memory_available() {
  const char *source;
  return memory_available(&source);
}

std::string vz_memory_limit_text() {
  const char *source;
  const uint64_t avail = memory_available(&source);
  return std::to_string(avail >> 20) + " MB " + source;
}

bool vz_memory_fits(uint64_t bytes, const std::string &what, std::string *error) {
  if (bytes <= vz_memory_available()) return true;
  return fail(error, "not enough memory: " + what + " needs " + std::to_string(mb_up(bytes)) + " MB, more than the " +
                         vz_memory_limit_text());
}

std::string vz_folder_of(const std::string &path) { return folder_part(path); }

const std::string &vz_part_place() { return part_place(); }

bool vz_check_output_folder(const std::string &path, std::string *error) {
  std::string dest;
  if (!follow_links(path, &dest)) return fail(error, path + ": " + strerror(errno));
  struct stat st;
  const bool exists = stat(dest.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder");
  // A device or a pipe is written as it is, in place: its folder need take
  // no new file.
  if (exists && !S_ISREG(st.st_mode)) return true;
  const bool replaces = exists;
  if (replaces && !may_write(path, dest, error)) return false;
  const std::string folder = folder_part(dest);
  int fd = make_unnamed_file(folder);
  if (fd < 0 && no_unnamed_files(errno)) {
    std::string part;
    fd = make_part_file(folder, &part);
    if (fd >= 0) unlink(part.c_str());
  }
  // A folder that takes no new files still lets a file there be written in
  // place.
  if (fd < 0 && !(replaces && not_permitted(errno)))
    return fail(error, path + ": cannot create files in " + folder + ": " + strerror(errno));
  if (fd >= 0) close(fd);
  remove_stale_parts(folder);
  return true;
}

bool vz_write_whole(const std::string &path, const std::function<bool(int fd, std::string *error)> &write_to,
                    std::string *error) {
  std::string dest;
  if (!follow_links(path, &dest)) return fail(error, path + ": cannot create: " + strerror(errno));
  struct stat st;
  const bool replaces = stat(dest.c_str(), &st) == 0;
  if (replaces && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder");
    // A device or a pipe is written as it is.
    int fd = open(dest.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(error, path + ": cannot create: " + strerror(errno));
    bool ok = write_to(fd, error);
    if (close(fd) != 0 && ok) return fail(error, path + ": cannot write: " + strerror(errno));
    return ok;
  }
  // A file that this user may not write is refused (as cp refuses it),
  // though its folder might let a new file take its name.
  if (replaces && !may_write(path, dest, error)) return false;
  const std::string folder = folder_part(dest);
  std::string part;  // the hidden name, when the file system has no unnamed files
  int fd = make_unnamed_file(folder);
  if (fd < 0 && no_unnamed_files(errno)) fd = make_part_file(folder, &part);
  // Where the folder takes no new files, the frame is held in memory until
  // it is written into the file in place.
  bool inPlace = false;
  if (fd < 0 && replaces && not_permitted(errno)) {
    const int err = errno;
    fd = memfd_create("vzhost-frame", MFD_CLOEXEC);
    if (fd < 0) errno = err;
    inPlace = true;
  }
  if (fd < 0) return fail(error, path + ": cannot create: " + strerror(errno));
  struct Cleanup {
    int fd;
    const std::string &part;
    bool keep = false;
    ~Cleanup() {
      close(fd);
      if (!keep && !part.empty()) unlink(part.c_str());
    }
  } cleanup{fd, part};
  // A file of several names is written in place, so that every name shows
  // the new frame.
  if (replaces && st.st_nlink > 1) inPlace = true;
  if (replaces && !inPlace) {
    // The replaced file's owner and group where this process may give
    // them, then its permissions (a change of owner may clear some).
    int owned = fchown(fd, st.st_uid, st.st_gid);
    if (owned != 0) owned = fchown(fd, (uid_t)-1, st.st_gid);
    (void)owned;  // where neither is allowed, the file is this process's
    fchmod(fd, st.st_mode & 07777);
  } else if (!replaces && !part.empty()) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  bool ok;
  try {
    ok = write_to(fd, error);
  } catch (const std::bad_alloc &) {
    ok = false;
    if (error) *error = path + ": out of memory while writing";
  }
  if (!ok) return false;
  if (inPlace) return write_in_place(path, dest, fd, error);
  // On the disk before it takes the name: a crash after that finds the
  // whole file, never an empty one.
  if (fsync(fd) != 0) return fail(error, path + ": cannot write: " + strerror(errno));
  if (part.empty()) {
    // The unnamed file takes the destination's name: directly when there is
    // none, else through a hidden name that it then leaves in one rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (replaces || linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (!replaces && errno != EEXIST) return fail(error, path + ": cannot create: " + strerror(errno));
      std::string named;
      int err = EEXIST;
      for (int tries = 0; tries < 100 && err == EEXIST; tries++) {
        named = part_name(folder);
        err = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      }
      if (err != 0) return fail(error, path + ": cannot create: " + strerror(err));
      if (rename(named.c_str(), dest.c_str()) != 0) {
        err = errno;
        unlink(named.c_str());
        // A folder that lets this user add files but not replace another
        // user's (one with the sticky bit, as /tmp): in place.
        if (replaces && not_permitted(err)) return write_in_place(path, dest, fd, error);
        return fail(error, path + ": cannot replace: " + strerror(err));
      }
    }
  } else if (rename(part.c_str(), dest.c_str()) != 0) {
    const int err = errno;
    if (replaces && not_permitted(err)) return write_in_place(path, dest, fd, error);
    return fail(error, path + ": cannot replace: " + strerror(err));
  } else {
    cleanup.keep = true;
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

VzSampleView vz_view_of(const VzImage &image) {
  VzSampleView v;
  v.top = image.samples.data();
  v.rowStep = (ptrdiff_t)image.rowBytes();
  v.pixelStep = image.channels;
  v.width = image.width;
  v.height = image.height;
  v.channels = image.channels;
  v.bytes = image.bytes;
  return v;
}

bool vz_parse_image(const unsigned char *data, size_t size, const std::string &name, VzImage *image,
                    std::string *error) {
  std::vector<unsigned char> buf(data, data + size);
  return parse_buffer(buf, name, image, error);
}

namespace {

// Applies f(colour, alpha) to every colour sample of an image with alpha.
template <typename T, typename F>
void each_colour(VzImage *image, F f) {
  const int ch = image->channels;
  const size_t n = (size_t)image->width * image->height;
  unsigned char *s = image->samples.data();
  for (size_t i = 0; i < n; i++, s += (size_t)ch * sizeof(T)) {
    T a, c;
    memcpy(&a, s + (size_t)(ch - 1) * sizeof(T), sizeof(T));
    for (int k = 0; k < ch - 1; k++) {
      memcpy(&c, s + (size_t)k * sizeof(T), sizeof(T));
      c = f(c, a);
      memcpy(s + (size_t)k * sizeof(T), &c, sizeof(T));
    }
  }
}

}  // namespace

void vz_premultiply_image(VzImage *image) {
  if (image->channels != 2 && image->channels != 4) return;
  if (image->bytes == 1)
    each_colour<uint8_t>(image, [](uint8_t c, uint8_t a) { return a == 255 ? c : (uint8_t)vz_premultiply(c, a, 255); });
  else if (image->bytes == 2)
    each_colour<uint16_t>(image,
                          [](uint16_t c, uint16_t a) { return a == 65535 ? c : (uint16_t)vz_premultiply(c, a, 65535); });
  else
    each_colour<float>(image, [](float c, float a) { return c * a; });
}

void vz_unpremultiply_image(VzImage *image) {
  if (image->channels != 2 && image->channels != 4) return;
  if (image->bytes == 1)
    each_colour<uint8_t>(image,
                         [](uint8_t c, uint8_t a) { return a == 255 ? c : (uint8_t)vz_unpremultiply(c, a, 255); });
  else if (image->bytes == 2)
    each_colour<uint16_t>(
        image, [](uint16_t c, uint16_t a) { return a == 65535 ? c : (uint16_t)vz_unpremultiply(c, a, 65535); });
  else
    each_colour<float>(image, [](float c, float a) { return a > 0 ? c / a : 0.0f; });
}

int vz_open_input(const std::string &path, std::string *error) {
  // Not blocking: a named pipe opens at once, writer or not, and is then
  // refused with the rest.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, path + ": cannot open: " + strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fail(error, path + ": cannot open: " + strerror(errno));
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    const char *kind = S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a named pipe" : "a device or socket";
    fail(error, path + ": is " + kind + ", not a regular file; images are read from regular files");
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool vz_read_image(const std::string &path, VzImage *image, std::string *error) {
  if (vz_is_tiff_name(path)) return vz_read_tiff(path, image, error);  // TIFF hook
  const int fd = vz_open_input(path, error);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return fail(error, path + ": cannot open: " + strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fclose(f);
    return fail(error, path + ": cannot open: " + strerror(errno));
  }
  if (!vz_memory_fits((uint64_t)st.st_size, "the image", error)) {
    fclose(f);
    *error = path + ": " + *error;
    return false;
  }
  // The file's bytes, which become the image's samples.
  std::vector<unsigned char> data;
  try {
    data.reserve((size_t)st.st_size);
    platform_advise_huge(data.data(), (size_t)st.st_size);  // before the first touch
    data.resize((size_t)st.st_size);
  } catch (const std::bad_alloc &) {
    fclose(f);
    return fail(error, path + ": out of memory: the image's " + std::to_string(mb_up((uint64_t)st.st_size)) +
                           " MB could not be allocated");
  }
  size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), f);
  fclose(f);
  if (got != data.size()) return fail(error, path + ": cannot read the whole file");
  return parse_buffer(data, path, image, error);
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
  FileType t;
  if (!file_type_of(type, &t)) return fail(error, "unknown output type '" + type + "'");
  VzSampleView v = vz_view_of(img);
  std::string head = file_header(t, v);
  size_t rowBytes = (size_t)v.width * (size_t)file_channels(t, v) * (size_t)file_bytes(t, v);
  out->resize(head.size() + rowBytes * (size_t)v.height);
  memcpy(out->data(), head.data(), head.size());
  for (int i = 0; i < v.height; i++)
    encode_row_of(t, v, file_row(t, v, i), out->data() + head.size() + rowBytes * (size_t)i);
  return true;
}

namespace {

// Writes the file through fd, naming path in messages; vz_write_view
// writes through it.
bool write_view_file(int fd, const std::string &path, const VzSampleView &v, std::string *error) {
  if (!view_ok(v)) return fail(error, "the image to write is malformed");
  if (vz_is_tiff_name(path)) {  // TIFF hook: the writer takes a whole image
    VzImage image;
    image.width = v.width;
    image.height = v.height;
    image.channels = v.channels;
    image.bytes = v.bytes;
    image.samples.resize(image.rowBytes() * (size_t)v.height);
    for (int y = 0; y < v.height; y++)
      for (int x = 0; x < v.width; x++)
        for (int c = 0; c < v.channels; c++)
          memcpy(&image.samples[(((size_t)y * v.width + x) * v.channels + c) * v.bytes],
                 v.top + v.rowStep * y + ((ptrdiff_t)v.pixelStep * x + v.slots[c]) * v.bytes, (size_t)v.bytes);
    return vz_write_tiff_fd(fd, path, image, error);
  }
  FileType t;
  if (!file_type_of(vz_image_type_for(path), &t))
    return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  std::string head = file_header(t, v);
  size_t rowBytes = (size_t)v.width * (size_t)file_channels(t, v) * (size_t)file_bytes(t, v);
  // A few rows at a time, so that each write is large.
  int rowsAtOnce = (int)std::max<size_t>(1, std::min<size_t>((size_t)v.height, (1u << 20) / rowBytes));
  std::vector<unsigned char> rows(rowBytes * (size_t)rowsAtOnce);
  bool ok = write_all(fd, (const unsigned char *)head.data(), head.size());
  for (int i = 0; ok && i < v.height; i += rowsAtOnce) {
    int n = std::min(rowsAtOnce, v.height - i);
    for (int k = 0; k < n; k++) encode_row_of(t, v, file_row(t, v, i + k), rows.data() + rowBytes * (size_t)k);
    ok = write_all(fd, rows.data(), rowBytes * (size_t)n);
  }
  if (!ok) return fail(error, path + ": cannot write: " + strerror(errno));
  return true;
}

}  // namespace

bool vz_write_view(const std::string &path, const VzSampleView &v, std::string *error) {
  if (!vz_is_tiff_name(path) && vz_image_type_for(path).empty())
    return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  return vz_write_whole(path, [&](int fd, std::string *e) { return write_view_file(fd, path, v, e); }, error);
}

bool vz_write_image(const std::string &path, const VzImage &image, std::string *error) {
  if (vz_is_tiff_name(path))  // TIFF hook
    return vz_write_whole(path, [&](int fd, std::string *e) { return vz_write_tiff_fd(fd, path, image, e); }, error);
  if (vz_image_type_for(path).empty())
    return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      (image.bytes != 1 && image.bytes != 2 && image.bytes != 4) ||
      image.samples.size() != (size_t)image.width * image.height * image.channels * image.bytes)
    return fail(error, "the image to write is malformed");
  return vz_write_view(path, vz_view_of(image), error);
}
