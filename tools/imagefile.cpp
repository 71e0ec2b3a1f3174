// Reading and writing PAM, PNM and PFM files.
#include "tools/imagefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pages.h"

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
  return read_integer_samples(h, buf, maxval, img, error);
}

bool parse_pnm(Header &h, std::vector<unsigned char> &buf, int channels, VzImage *img, std::string *error) {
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
    return fail(error, name + ": not a PAM, PNM or PFM file");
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

// The limit VAZADARA_MAX_MEMORY_MB sets, in bytes; 0 when it is not set to a
// whole number of at least 1.
uint64_t memory_limit_from_environment() {
  const char *e = getenv("VAZADARA_MAX_MEMORY_MB");
  if (!e || !*e || strlen(e) > 9) return 0;
  for (const char *c = e; *c; c++)
    if (!isdigit((unsigned char)*c)) return 0;
  return strtoull(e, nullptr, 10) << 20;
}

uint64_t mb_up(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// The address space this process may still take under its limit (ulimit
// -v); UINT64_MAX when there is no limit.
uint64_t address_space_left() {
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  uint64_t pages = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    unsigned long long n = 0;
    if (fscanf(f, "%llu", &n) == 1) pages = n;
    fclose(f);
  }
  const uint64_t used = pages * (uint64_t)sysconf(_SC_PAGESIZE);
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

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The folder of a path ("." for a bare name).
std::string folder_part(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new empty file beside path whose name ends as path's does
// (".NAME.part-XXXXXX.EXT"), with the permissions a new file gets; false
// with errno set when it cannot.
bool make_part_file(const std::string &path, std::string *part) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string head = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  std::string templ = head + "." + name + ".part-XXXXXX" + ext;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = mkstemps(buf.data(), (int)ext.size());
  if (fd < 0) return false;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  *part = buf.data();
  return true;
}

}  // namespace

uint64_t vz_memory_available() {
  const char *source;
  return memory_available(&source);
}

bool vz_memory_fits(uint64_t bytes, const std::string &what, std::string *error) {
  const char *source;
  uint64_t avail = memory_available(&source);
  if (bytes <= avail) return true;
  return fail(error, what + " needs " + std::to_string(mb_up(bytes)) + " MB, more than the " +
                         std::to_string(avail >> 20) + " MB " + source);
}

std::string vz_folder_of(const std::string &path) { return folder_part(path); }

bool vz_check_output_folder(const std::string &path, std::string *error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder");
  std::string part;
  if (!make_part_file(path, &part))
    return fail(error, path + ": cannot create files in " + folder_part(path) + ": " + strerror(errno));
  unlink(part.c_str());
  return true;
}

bool vz_write_whole(const std::string &path,
                    const std::function<bool(const std::string &to, std::string *error)> &write_to,
                    std::string *error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder");
    return write_to(path, error);  // a device or a pipe is written as it is
  }
  std::string part;
  if (!make_part_file(path, &part)) return fail(error, path + ": cannot create: " + strerror(errno));
  struct Remove {
    const std::string &part;
    bool keep = false;
    ~Remove() {
      if (!keep) unlink(part.c_str());
    }
  } cleanup{part};
  std::string why;
  bool ok;
  try {
    ok = write_to(part, &why);
  } catch (const std::bad_alloc &) {
    ok = false;
    why = path + ": out of memory while writing";
  }
  if (!ok) return fail(error, replace_all(why, part, path));
  // On the disk before it takes the name: a crash after the rename finds
  // the whole file, never an empty one.
  int fd = open(part.c_str(), O_RDONLY);
  bool synced = fd >= 0 && fsync(fd) == 0;
  int saved = errno;
  if (fd >= 0) close(fd);
  if (!synced) return fail(error, path + ": cannot write: " + strerror(saved));
  if (rename(part.c_str(), path.c_str()) != 0) return fail(error, path + ": cannot replace: " + strerror(errno));
  cleanup.keep = true;
  int dir = open(folder_part(path).c_str(), O_RDONLY | O_DIRECTORY);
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

bool vz_read_image(const std::string &path, VzImage *image, std::string *error) {
  if (vz_is_tiff_name(path)) return vz_read_tiff(path, image, error);  // TIFF hook
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return fail(error, path + ": cannot open: " + strerror(errno));
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return fail(error, path + ": not a regular file");
  }
  if (!vz_memory_fits((uint64_t)st.st_size, path + ": the image", error)) {
    fclose(f);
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

// Writes the file at path itself; vz_write_view writes through it.
bool write_view_file(const std::string &path, const VzSampleView &v, std::string *error) {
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
    return vz_write_tiff(path, image, error);
  }
  FileType t;
  if (!file_type_of(vz_image_type_for(path), &t))
    return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  if (!view_ok(v)) return fail(error, "the image to write is malformed");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return fail(error, path + ": cannot create: " + strerror(errno));
  std::string head = file_header(t, v);
  size_t rowBytes = (size_t)v.width * (size_t)file_channels(t, v) * (size_t)file_bytes(t, v);
  // A few rows at a time, so that each write is large.
  int rowsAtOnce = (int)std::max<size_t>(1, std::min<size_t>((size_t)v.height, (1u << 20) / rowBytes));
  std::vector<unsigned char> rows(rowBytes * (size_t)rowsAtOnce);
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
  for (int i = 0; ok && i < v.height; i += rowsAtOnce) {
    int n = std::min(rowsAtOnce, v.height - i);
    for (int k = 0; k < n; k++) encode_row_of(t, v, file_row(t, v, i + k), rows.data() + rowBytes * (size_t)k);
    ok = fwrite(rows.data(), 1, rowBytes * (size_t)n, f) == rowBytes * (size_t)n;
  }
  int closed = fclose(f);
  if (!ok || closed != 0) return fail(error, path + ": cannot write: " + strerror(errno));
  return true;
}

}  // namespace

bool vz_write_view(const std::string &path, const VzSampleView &v, std::string *error) {
  return vz_write_whole(
      path, [&](const std::string &to, std::string *e) { return write_view_file(to, v, e); }, error);
}

bool vz_write_image(const std::string &path, const VzImage &image, std::string *error) {
  if (vz_is_tiff_name(path))  // TIFF hook
    return vz_write_whole(
        path, [&](const std::string &to, std::string *e) { return vz_write_tiff(to, image, e); }, error);
  if (vz_image_type_for(path).empty())
    return fail(error, path + ": the output name must end in .pam, .pgm, .ppm or .pfm");
  if (image.width < 1 || image.height < 1 || image.channels < 1 || image.channels > 4 ||
      (image.bytes != 1 && image.bytes != 2 && image.bytes != 4) ||
      image.samples.size() != (size_t)image.width * image.height * image.channels * image.bytes)
    return fail(error, "the image to write is malformed");
  return vz_write_view(path, vz_view_of(image), error);
}
