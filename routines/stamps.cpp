// Stamp collections, the GMI stamp file and JPEG stamps (through libjpeg).
#include "routines/stamps.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "language/effect_load.h"
#include "language/user_abort.h"
#include "platform/shown.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/quoted_files.h"

namespace {

struct CollectionNode {
  StampCollection *collection;
  CollectionNode *next;
};
CollectionNode *stamp_collection_list = nullptr;

int ends_with(const char *name, const char *suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

inline int16_t byte_sample(unsigned v) { return (int16_t)((v << 4) | (v >> 4)); }

// Scale from a density: 100 / density, 1 for a density of 0.
float density_scale(unsigned density, bool reciprocal_form) {
  if (density == 0) return 1.0f;
  return reciprocal_form ? (1.0f / (float)density) * 100.0f : 100.0f / (float)density;
}

void free_stamp(StampImage *s) {
  free_check_fun(s->buffer, 0, 0);
  s->buffer = nullptr;
}

// A collection's load, or a GMI file read on its own, shows at most this
// many messages; one more line counts the rest, so that no folder or file
// gives more than ten lines whatever it holds.
constexpr int kShownStampMessages = 9;

// The messages of the stamp load in progress.
struct StampMessages {
  bool counting = false;  // a load is counting its messages
  int shown = 0;          // messages shown
  int unsaid = 0;         // messages left out
  int unsaid_level = 0;   // the highest level left out
};
StampMessages stamp_messages;

// Q_error for a message of a stamp load: past the first few of the load in
// progress, the message is only counted.
__attribute__((format(printf, 2, 3))) void stamp_error(int level, const char *format, ...) {
  if (stamp_messages.counting) {
    if (stamp_messages.shown >= kShownStampMessages) {
      stamp_messages.unsaid++;
      if (level > stamp_messages.unsaid_level) stamp_messages.unsaid_level = level;
      return;
    }
    stamp_messages.shown++;
  }
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  Q_error(level, "%s", text);
}

// Counts the messages of a stamp load for its scope. The outermost load (a
// collection, or a GMI file read on its own) owns the count; finish() says
// how many messages were left unsaid, under the load's name.
class StampMessageCount {
 public:
  explicit StampMessageCount(std::string load) : owner_(!stamp_messages.counting), load_(std::move(load)) {
    if (owner_) stamp_messages = StampMessages{true, 0, 0, 0};
  }
  ~StampMessageCount() {
    if (owner_) stamp_messages.counting = false;
  }
  StampMessageCount(const StampMessageCount &) = delete;
  StampMessageCount &operator=(const StampMessageCount &) = delete;
  void finish() {
    if (!owner_ || !stamp_messages.counting) return;
    stamp_messages.counting = false;
    const int n = stamp_messages.unsaid;
    if (n > 0)
      Q_error(stamp_messages.unsaid_level, "%s: %d more message%s not shown\n", load_.c_str(), n,
              n == 1 ? " is" : "s are");
  }

 private:
  bool owner_;        // this scope started the count
  std::string load_;  // what is loading, as the closing line names it
};

// A libjpeg error manager that returns to load_stamp_from_jpeg instead of
// ending the process.
struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf back;
  const char *path;
};

void jpeg_error_exit(j_common_ptr cinfo) {
  JpegErrors *e = reinterpret_cast<JpegErrors *>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  stamp_error(8, "load_stamp_from_jpeg: %s: %s (skipped)\n", platform_shown(e->path).c_str(), text);
  longjmp(e->back, 1);
}

void jpeg_output_message(j_common_ptr cinfo) {
  JpegErrors *e = reinterpret_cast<JpegErrors *>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  stamp_error(7, "load_stamp_from_jpeg: %s: %s\n", platform_shown(e->path).c_str(), text);
}

// What load_stamp_collection returns when an interrupt gave the load up: no
// stamps, and nothing cached, so the next load reads the folder afresh.
StampCollection interrupted_collection;

// Unlinks c, the newest collection of the list, and frees it with every
// stamp and twin it holds.
void drop_newest_collection(StampCollection *c) {
  CollectionNode *node = stamp_collection_list;
  stamp_collection_list = node->next;
  for (int i = 0; i < c->n_stamps; i++) {
    if (c->stamps[i].twin) free_stamp(c->stamps[i].twin);
    free_stamp(&c->stamps[i]);
  }
  free_check_fun(c, 0, 0);
  free_check_fun(node, 0, 0);
}

// The listing of a stamp folder as it is walked.
struct StampListing {
  StampFileList list;         // the stamp files taken, up to STAMP_MAX_FILES
  int extras = 0;             // stamp files past the list's limit
  bool interrupted = false;   // a user abort ended the walk
};

// Takes one entry of a stamp folder: a stamp file the engine may use goes
// on the list; a stamp name it may not use (a link, a pipe, a folder, a
// socket, a device, another user's or a file others may write) is named.
// Returns 0 to stop the walk when the user interrupts.
int visit_stamp_entry(const config_entry &entry, void *user) {
  StampListing *l = static_cast<StampListing *>(user);
  if (check_pointer_abort()) {
    l->interrupted = true;
    return 0;
  }
  if (!is_jpeg(entry.name) && !is_gmi(entry.name)) return 1;
  if (l->list.count >= STAMP_MAX_FILES) {
    l->extras++;
    return 1;
  }
  const std::string fault = config_entry_fault(entry);
  if (!fault.empty()) {
    stamp_error(7, "load_stamp_collection: %s is not used: %s (skipped)\n", platform_shown(entry.path).c_str(),
                fault.c_str());
    return 1;
  }
  list_stamp_file(entry.path, &l->list);
  return 1;
}

uint32_t le16(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

int is_jpeg(const char *name) { return ends_with(name, ".jpg") || ends_with(name, ".jpeg"); }
int is_gmi(const char *name) { return ends_with(name, ".gmi"); }

int compare_stamp_paths(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void list_stamp_file(const char *path, StampFileList *list) {
  if (!is_jpeg(path) && !is_gmi(path)) return;
  if (list->count >= STAMP_MAX_FILES) {
    Q_error(7, "Too many stamps in list_stamp_file(%s=%d) -- ignoring extras\n", platform_shown(path).c_str(),
            list->count);
    return;
  }
  list->paths[list->count++] = malloc_copy_string_func(path, 0, 0, 0);
}

namespace {

// The level widths (or heights) of a stamp side; returns their count.
int level_sides(int side, int both_at_least_2, int *out) {
  if (!both_at_least_2) {
    out[0] = side;
    return 1;
  }
  int n = 0;
  for (int v = side; v > 1 && n < STAMP_MAX_LEVELS; v = (v + 1) / 2) out[n++] = v;
  return n;
}

// The samples of every level of a stamp of width x height.
int64_t level_samples(int width, int height) {
  int widths[STAMP_MAX_LEVELS], heights[STAMP_MAX_LEVELS];
  const int big = width >= 2 && height >= 2;
  const int nx = level_sides(width, big, widths), ny = level_sides(height, big, heights);
  int64_t total = 0;
  for (int j = 0; j < ny; j++)
    for (int i = 0; i < nx; i++) total += (int64_t)widths[i] * heights[j];
  return total;
}

}  // namespace

int64_t stamp_memory(int width, int height) { return 2 * 2 * level_samples(width, height); }

int64_t collection_memory(const StampCollection *c, int n) {
  int64_t total = 0;
  for (int i = 0; i < n; i++) total += stamp_memory(c->stamps[i].width, c->stamps[i].height);
  return total;
}

void layout_stamp_levels(StampImage *s) {
  int widths[STAMP_MAX_LEVELS], heights[STAMP_MAX_LEVELS];
  const int big = s->width >= 2 && s->height >= 2;
  s->n_x_levels = level_sides(s->width, big, widths);
  s->n_y_levels = level_sides(s->height, big, heights);
  const int64_t total = level_samples(s->width, s->height);
  // Callers keep width * height within STAMP_MAX_PIXELS, so 2 bytes for
  // every level (under 4 times the top) fit an int.
  s->buffer = static_cast<int16_t *>(malloc_check_fun((int)(2 * total), 0, 0));
  int16_t *at = s->buffer;
  for (int j = 0; j < s->n_y_levels; j++)
    for (int i = 0; i < s->n_x_levels; i++) {
      s->levels[i][j] = StampLevel{widths[i], heights[j], at};
      at += (int64_t)widths[i] * heights[j];
    }
}

void build_stamp_mip_levels(StampImage *s) {
  for (int j = 0; j < s->n_y_levels; j++) {
    for (int i = 1; i < s->n_x_levels; i++) {
      const StampLevel &in = s->levels[i - 1][j];
      StampLevel &out = s->levels[i][j];
      for (int r = 0; r < out.height; r++) {
        const int16_t *src = in.plane + (int64_t)r * in.width;
        int16_t *dst = out.plane + (int64_t)r * out.width;
        int half = in.width / 2;
        for (int x = 0; x < half; x++) dst[x] = (int16_t)(((int32_t)src[2 * x] + src[2 * x + 1]) >> 1);
        if (in.width & 1) dst[half] = (int16_t)((int32_t)src[in.width - 1] >> 1);
      }
    }
    if (j + 1 < s->n_y_levels) {
      const StampLevel &in = s->levels[0][j];
      StampLevel &out = s->levels[0][j + 1];
      int half = in.height / 2;
      for (int r = 0; r < half; r++) {
        const int16_t *a = in.plane + (int64_t)(2 * r) * in.width;
        const int16_t *b = a + in.width;
        int16_t *dst = out.plane + (int64_t)r * out.width;
        for (int x = 0; x < in.width; x++) dst[x] = (int16_t)(((int32_t)a[x] + b[x]) >> 1);
      }
      if (in.height & 1) {
        const int16_t *a = in.plane + (int64_t)(in.height - 1) * in.width;
        int16_t *dst = out.plane + (int64_t)half * out.width;
        for (int x = 0; x < in.width; x++) dst[x] = (int16_t)((int32_t)a[x] >> 1);
      }
    }
  }
}

void decode_gmi_samples(int encoding, const unsigned char *data, int64_t length, int16_t *top, int64_t samples) {
  int64_t k = 0;
  if (encoding == 0) {
    for (; k < samples && k < length; k++) top[k] = byte_sample(data[k]);
  } else if (length > 0) {
    const unsigned char escape = data[0];
    int64_t p = 1;
    while (p < length && k < samples) {
      unsigned char c = data[p];
      if (c != escape) {
        top[k++] = byte_sample(c);
        p++;
      } else {
        if (p + 2 >= length) break;  // a code cut short gives nothing
        int n = data[p + 1];
        int16_t v = byte_sample(data[p + 2]);
        for (int i = 0; i < n && k < samples; i++) top[k++] = v;
        p += 3;
      }
    }
  }
  for (; k < samples; k++) top[k] = 0;
}

int64_t gmi_sample_count(int encoding, const unsigned char *data, int64_t length, int64_t limit) {
  if (encoding == 0) return length < limit ? length : limit;
  if (length <= 0) return 0;
  const unsigned char escape = data[0];
  int64_t k = 0;
  for (int64_t p = 1; p < length && k < limit;) {
    if (data[p] != escape) {
      k++;
      p++;
    } else {
      if (p + 2 >= length) break;
      k += data[p + 1];
      p += 3;
    }
  }
  return k < limit ? k : limit;
}

int load_stamp_from_jpeg(const char *path, StampImage *stamp, int64_t bytes_allowed) {
  std::string why;
  FILE *f = open_config_file(path, "rb", 0, &why, nullptr, STAMP_MAX_FILE_BYTES);
  if (f == nullptr) {
    stamp_error(7, "load_stamp_from_jpeg: can't open %s: %s (skipped)\n", platform_shown(path).c_str(),
                why.c_str());
    return 1;
  }
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_error_exit;
  errors.mgr.output_message = jpeg_output_message;
  errors.path = path;
  stamp->buffer = nullptr;
  // What is said of a private file is kept from the shared log; the scope
  // lives in this frame, so the jump back to it leaves it whole.
  quoted_file_scope quoted(path);
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&cinfo);
    close_file(f);
    free_stamp(stamp);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.output_components = 1;
  jpeg_start_decompress(&cinfo);
  if ((int64_t)cinfo.output_width * cinfo.output_height > STAMP_MAX_PIXELS) {
    stamp_error(7, "load_stamp_from_jpeg: %s is too large for a stamp (%u x %u, skipped)\n",
                platform_shown(path).c_str(), cinfo.output_width, cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    close_file(f);
    return 1;
  }
  if (stamp_memory((int)cinfo.output_width, (int)cinfo.output_height) > bytes_allowed) {
    stamp_error(7, "load_stamp_from_jpeg: %s (%u x %u) would take its collection past %d MB of stamps (skipped)\n",
                platform_shown(path).c_str(), cinfo.output_width, cinfo.output_height,
                (int)(STAMP_MAX_COLLECTION_BYTES >> 20));
    jpeg_destroy_decompress(&cinfo);
    close_file(f);
    return 1;
  }
  stamp->width = (int32_t)cinfo.output_width;
  stamp->height = (int32_t)cinfo.output_height;
  if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1) {
    stamp->x_scale = density_scale(cinfo.X_density, false);
    stamp->y_scale = density_scale(cinfo.Y_density, true);
  } else {
    stamp->x_scale = stamp->y_scale = 1.0f;
  }
  layout_stamp_levels(stamp);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    int r = (int)cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, row, 1);
    int16_t *dst = stamp->buffer + (int64_t)r * stamp->width;
    for (int x = 0; x < stamp->width; x++) dst[x] = byte_sample(row[0][x]);
  }
  jpeg_finish_decompress(&cinfo);
  close_file(f);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

namespace {

// Reads the stamps of one GMI file (see load_stamps_from_gmi).
int read_gmi_stamps(const char *path, StampCollection *c) {
  std::string why;
  FILE *f = open_config_file(path, "rb", 0, &why, nullptr, STAMP_MAX_FILE_BYTES);
  if (f == nullptr) {
    stamp_error(7, "load_stamps_from_gmi: can't open %s: %s (skipped)\n", platform_shown(path).c_str(),
                why.c_str());
    return 0;
  }
  struct Closer {
    FILE *f;
    unsigned char *data = nullptr;
    ~Closer() {
      free_check_fun(data, 0, 0);
      close_file(f);
    }
  } closer{f};
  // What is said of a private file is kept from the shared log.
  quoted_file_scope quoted(path);
  const int base = c->n_stamps;
  unsigned char head[16];
  if (fread(head, 1, 16, f) != 16) {
    stamp_error(8, "GMI file format error: EOF in header.");
    return 0;
  }
  if (memcmp(head, "GMIF", 4) != 0) {
    if (head[4] > 1)
      stamp_error(8, "GMI file format error: future file format.");
    else
      stamp_error(8, "GMI file format error: bad magic number.");
    return 0;
  }
  struct stat st;
  const int64_t file_size = fstat(fileno(f), &st) == 0 ? (int64_t)st.st_size : 0;
  int k = 0;
  bool unfilled_reported = false, budget_reported = false;
  for (;;) {
    // Each record may take a while to decode; the caller gives the load up.
    if (check_pointer_abort()) return k;
    if (base + k >= STAMP_MAX_STAMPS) {
      stamp_error(7, "Too many stamps in load_stamps_from_gmi(%s=%d) -- ignoring extras\n",
              platform_shown(path).c_str(), k);
      return k;
    }
    unsigned char rec[13];
    size_t got = fread(rec, 1, 13, f);
    if (got == 0) return k;
    if (got < 13) {
      stamp_error(8, "GMI file format error: EOF in image header.");
      for (int i = 0; i < k; i++) free_stamp(&c->stamps[base + i]);
      return 0;
    }
    const int encoding = (int8_t)rec[0];
    const int width = (int)le16(rec + 1), height = (int)le16(rec + 3);
    const unsigned x_density = le16(rec + 5), y_density = le16(rec + 7);
    const uint32_t length = le32(rec + 9);
    // Data that cannot be in the file is not allocated.
    const int64_t remaining = file_size - (int64_t)ftello(f);
    if ((int64_t)length > remaining || (int64_t)length > INT_MAX) {
      stamp_error(8, "GMI file format error: EOF in image data");
      return k;
    }
    closer.data = static_cast<unsigned char *>(malloc_check_fun((int)length, 0, 0));
    if (fread(closer.data, 1, length, f) != length) {
      stamp_error(8, "GMI file format error: EOF in image data");
      return k;
    }
    if (encoding == 0 || encoding == 1) {
      if (width == 0 || height == 0) {
        stamp_error(7, "load_stamps_from_gmi(%s): empty stamp %d x %d skipped\n", platform_shown(path).c_str(),
                    width, height);
      } else if ((int64_t)width * height > STAMP_MAX_PIXELS) {
        stamp_error(7, "load_stamps_from_gmi(%s): stamp %d x %d too large, skipped\n",
                    platform_shown(path).c_str(), width, height);
      } else if (int64_t filled = gmi_sample_count(encoding, closer.data, length, (int64_t)width * height);
                 filled < (int64_t)width * height) {
        // Memory is laid out only for samples that the file holds. A file of
        // many such records gets one message.
        if (!unfilled_reported)
          stamp_error(7, "load_stamps_from_gmi(%s): stamp %d x %d has data for %lld samples, skipped\n",
                      platform_shown(path).c_str(), width, height, (long long)filled);
        unfilled_reported = true;
      } else if (collection_memory(c, base + k) + stamp_memory(width, height) > STAMP_MAX_COLLECTION_BYTES) {
        if (!budget_reported)
          stamp_error(7, "load_stamps_from_gmi(%s): stamp %d x %d would take the collection past %d MB, skipped\n",
                      platform_shown(path).c_str(), width, height, (int)(STAMP_MAX_COLLECTION_BYTES >> 20));
        budget_reported = true;
      } else {
        StampImage *s = &c->stamps[base + k];
        s->width = width;
        s->height = height;
        s->x_scale = density_scale(x_density, false);
        s->y_scale = density_scale(y_density, true);
        s->twin = nullptr;
        layout_stamp_levels(s);
        decode_gmi_samples(encoding, closer.data, length, s->buffer, (int64_t)width * height);
        build_stamp_mip_levels(s);
        k++;
      }
    }
    free_check_fun(closer.data, 0, 0);
    closer.data = nullptr;
    if (feof(f)) return k;
  }
}

}  // namespace

int load_stamps_from_gmi(const char *path, StampCollection *c) {
  StampMessageCount count("load_stamps_from_gmi(" + platform_shown(path) + ")");
  const int n = read_gmi_stamps(path, c);
  count.finish();
  return n;
}

StampCollection *load_stamp_collection(const char *name) {
  for (CollectionNode *n = stamp_collection_list; n; n = n->next)
    if (strcmp(n->collection->name, name) == 0) return n->collection;
  char folder[4096];
  snprintf(folder, sizeof folder, "%s/stamps/%s", get_config_dir(), name);
  StampCollection *c = static_cast<StampCollection *>(malloc_check_fun((int)sizeof(StampCollection), 0, 0));
  memset(c, 0, sizeof *c);
  c->name = name;
  CollectionNode *node = static_cast<CollectionNode *>(malloc_check_fun((int)sizeof(CollectionNode), 0, 0));
  node->collection = c;
  node->next = stamp_collection_list;
  stamp_collection_list = node;

  // Whatever the folder and its files hold, the load says a few things.
  StampMessageCount count("load_stamp_collection(" + platform_shown(name) + ")");
  // The folder is walked one step at a time from the configuration folder,
  // never through a link, and an interrupt ends the walk.
  StampListing listing;
  listing.list.count = 0;
  std::string why;
  bool refused = false;
  if (visit_config_folder(folder, visit_stamp_entry, &listing, &why, &refused) != 0) {
    const int e = errno;
    if (refused)
      stamp_error(7, "Stamp folder %s is not used: %s\n", platform_shown(folder).c_str(), why.c_str());
    else
      stamp_error(7, "Can't open directory %s: error %d\n", platform_shown(folder).c_str(), e);
  }
  StampFileList &list = listing.list;
  if (listing.interrupted) {
    for (int j = 0; j < list.count; j++) free_check_fun(list.paths[j], 0, 0);
    drop_newest_collection(c);
    return &interrupted_collection;
  }
  if (listing.extras > 0)
    stamp_error(7, "Too many stamps in list_stamp_file(%s=%d) -- ignoring extras\n", platform_shown(folder).c_str(),
            list.count + listing.extras);
  qsort(list.paths, (size_t)list.count, sizeof list.paths[0], compare_stamp_paths);
  int extras = 0;  // JPEG stamps beyond the limit: counted, never loaded
  for (int i = 0; i < list.count; i++) {
    // Decoding a collection can take seconds: an interrupt gives it up.
    if (check_pointer_abort()) {
      for (int j = i; j < list.count; j++) free_check_fun(list.paths[j], 0, 0);
      drop_newest_collection(c);
      return &interrupted_collection;
    }
    const char *path = list.paths[i];
    if (is_jpeg(path)) {
      if (c->n_stamps >= STAMP_MAX_STAMPS) {
        extras++;
      } else {
        StampImage *s = &c->stamps[c->n_stamps];
        const int64_t allowed = STAMP_MAX_COLLECTION_BYTES - collection_memory(c, c->n_stamps);
        if (load_stamp_from_jpeg(path, s, allowed) == 0) {
          build_stamp_mip_levels(s);
          c->n_stamps++;
        }
      }
    } else if (is_gmi(path)) {
      c->n_stamps += load_stamps_from_gmi(path, c);
    }
    free_check_fun(list.paths[i], 0, 0);
  }
  if (abort_requested_p()) {  // while the last file was read
    drop_newest_collection(c);
    return &interrupted_collection;
  }
  if (c->n_stamps + extras > STAMP_MAX_STAMPS)
    stamp_error(8, "load_stamp_collection(%s): too many stamps %d, max=%d (ignoring extras)\n", name,
                c->n_stamps + extras, STAMP_MAX_STAMPS);
  count.finish();
  const int n = c->n_stamps;
  if (n == 0) return c;
  for (int i = 0; i < n; i++) {
    if (check_pointer_abort()) {
      drop_newest_collection(c);
      return &interrupted_collection;
    }
    StampImage *s = &c->stamps[i];
    StampImage *t = &c->stamps[n + i];
    t->width = s->height;
    t->height = s->width;
    t->x_scale = s->y_scale;
    t->y_scale = s->x_scale;
    layout_stamp_levels(t);
    for (int y = 0; y < t->height; y++)
      for (int x = 0; x < t->width; x++)
        t->buffer[(int64_t)y * t->width + x] = s->buffer[(int64_t)x * s->width + y];
    build_stamp_mip_levels(t);
    s->twin = t;
    t->twin = nullptr;
  }
  float sum = 0.0f;
  for (int i = 0; i < n; i++) sum += (float)(c->stamps[i].width + c->stamps[i].height);
  c->mean_size = sum * (1.0f / (float)n);
  for (int i = 0; i < n; i++) {
    StampImage *s = &c->stamps[i];
    s->size_norm = (1.0f / (float)(s->width + s->height)) * c->mean_size;
    s->twin->size_norm = s->size_norm;
  }
  return c;
}

void free_all_stamp_collections() {
  while (stamp_collection_list) {
    CollectionNode *node = stamp_collection_list;
    StampCollection *c = node->collection;
    for (int i = 0; i < c->n_stamps; i++) {
      if (c->stamps[i].twin) free_stamp(c->stamps[i].twin);
      free_stamp(&c->stamps[i]);
    }
    stamp_collection_list = node->next;
    free_check_fun(c, 0, 0);
    free_check_fun(node, 0, 0);
  }
}

void install_stamp_hooks() { exit_caches.free_all_stamp_collections = free_all_stamp_collections; }
