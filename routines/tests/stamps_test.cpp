// Stamp collections: level layout and reduction, GMI records (raw, run-length,
// damaged), JPEG stamps and their density, collection order, twins, size
// factors and the cache.
#include "routines/stamps.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "language/user_abort.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes gmi_header(unsigned char version = 0, const char *magic = "GMIF") {
  Bytes b(magic, magic + 4);
  b.push_back(version);
  b.resize(16, 0);
  return b;
}
void gmi_record(Bytes &b, int encoding, int w, int h, int xd, int yd, const Bytes &data, int64_t length = -1) {
  uint32_t n = length < 0 ? (uint32_t)data.size() : (uint32_t)length;
  b.push_back((unsigned char)encoding);
  for (int v : {w, h, xd, yd}) {
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
  }
  for (int s = 0; s < 32; s += 8) b.push_back((unsigned char)(n >> s));
  b.insert(b.end(), data.begin(), data.end());
}

std::vector<int16_t> top(const StampImage &s) {
  return std::vector<int16_t>(s.buffer, s.buffer + (size_t)s.width * s.height);
}
std::vector<int16_t> samples(const Bytes &b) {
  std::vector<int16_t> out;
  for (unsigned char v : b) out.push_back((int16_t)((v << 4) | (v >> 4)));
  return out;
}

// Writes a grey or colour JPEG through libjpeg with a JFIF density.
void write_jpeg(const std::string &path, int w, int h, const Bytes &pixels, int components, int unit, int xd,
                int yd) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE *f = fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.density_unit = (UINT8)unit;
  c.X_density = (UINT16)xd;
  c.Y_density = (UINT16)yd;
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < h; y++) {
    JSAMPROW row = const_cast<unsigned char *>(pixels.data()) + (size_t)y * w * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  fclose(f);
  jpeg_destroy_compress(&c);
}

class Stamps : public ::testing::Test {
 protected:
  vztest::ScratchConfigDir config;
  vztest::ErrorCapture errors;
  void TearDown() override { free_all_stamp_collections(); }
  std::string folder(const std::string &name) {
    mkdir(config.file("stamps").c_str(), 0755);
    std::string p = config.file("stamps/" + name);
    mkdir(p.c_str(), 0755);
    return p;
  }
  std::string put(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return path;
  }
  // Loads one GMI file into a fresh collection record.
  int load_gmi(const Bytes &b, StampCollection *c) {
    std::string p = put(config.file("t.gmi"), b);
    return load_stamps_from_gmi(p.c_str(), c);
  }
  static void free_stamps(StampCollection *c, int n) {
    for (int i = 0; i < n; i++) free_check_fun(c->stamps[i].buffer, 0, 0);
  }
};

TEST(StampLevels, LayoutAndCounts) {
  struct Case {
    int w, h, nx, ny;
  } cases[] = {{5, 3, 3, 2}, {2, 2, 1, 1}, {1, 7, 1, 1}, {9, 1, 1, 1}, {512, 4, 9, 2}, {513, 2, 10, 1}};
  for (auto c : cases) {
    StampImage s{};
    s.width = c.w;
    s.height = c.h;
    layout_stamp_levels(&s);
    EXPECT_EQ(s.n_x_levels, c.nx) << c.w;
    EXPECT_EQ(s.n_y_levels, c.ny) << c.h;
    EXPECT_EQ(s.levels[0][0].width, c.w);
    EXPECT_EQ(s.levels[s.n_x_levels - 1][0].width, c.w < 2 || c.h < 2 ? c.w : 2);
    free_check_fun(s.buffer, 0, 0);
  }
  StampImage s{};
  s.width = 5;
  s.height = 3;
  layout_stamp_levels(&s);
  // 15 + 9 + 6 + 10 + 6 + 4 samples in that order.
  EXPECT_EQ(s.levels[1][0].plane - s.buffer, 15);
  EXPECT_EQ(s.levels[2][0].plane - s.buffer, 24);
  EXPECT_EQ(s.levels[0][1].plane - s.buffer, 30);
  EXPECT_EQ(s.levels[1][1].plane - s.buffer, 40);
  EXPECT_EQ(s.levels[2][1].plane - s.buffer, 46);
  EXPECT_EQ(s.levels[2][1].width * s.levels[2][1].height, 4);
  free_check_fun(s.buffer, 0, 0);
}

TEST(StampLevels, HalvingVerticalThenHorizontal) {
  StampImage s{};
  s.width = 3;
  s.height = 3;
  layout_stamp_levels(&s);
  const int16_t in[9] = {100, 201, 4095, 7, 9, -3, 50, 60, 71};
  std::copy(in, in + 9, s.buffer);
  build_stamp_mip_levels(&s);
  const StampLevel &x1 = s.levels[1][0];
  EXPECT_EQ(std::vector<int16_t>(x1.plane, x1.plane + 6), (std::vector<int16_t>{150, 2047, 8, -2, 55, 35}));
  const StampLevel &y1 = s.levels[0][1];
  EXPECT_EQ(std::vector<int16_t>(y1.plane, y1.plane + 6), (std::vector<int16_t>{53, 105, 2046, 25, 30, 35}));
  const StampLevel &xy = s.levels[1][1];
  EXPECT_EQ(std::vector<int16_t>(xy.plane, xy.plane + 4), (std::vector<int16_t>{79, 1023, 27, 17}));
  free_check_fun(s.buffer, 0, 0);
}

TEST(StampGmi, RunLengthDecoding) {
  struct Case {
    int encoding;
    Bytes data;
    Bytes expect;  // 4 samples
  } cases[] = {
      {1, {9, 9, 3, 7, 5}, {7, 7, 7, 5}},
      {1, {9, 1, 9, 1, 9, 2}, {1, 9, 2, 0}},          // literal escape E 1 E
      {1, {9, 9, 0, 7, 1, 2}, {1, 2, 0, 0}},          // a zero run; short record ends in 0
      {1, {9, 9, 200, 4, 5}, {4, 4, 4, 4}},           // a run past the plane stops there
      {1, {9, 3, 9, 2}, {3, 0, 0, 0}},                // a code cut short gives nothing
      {0, {255, 0, 0x80}, {255, 0, 0x80, 0}},         // short raw record
      {0, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4}},       // long raw record
      {1, {}, {0, 0, 0, 0}},
  };
  for (auto &c : cases) {
    int16_t out[5] = {-1, -1, -1, -1, -1};
    decode_gmi_samples(c.encoding, c.data.data(), (int64_t)c.data.size(), out, 4);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), samples(c.expect));
    EXPECT_EQ(out[4], -1);
  }
  EXPECT_EQ(samples({255, 0, 0x80}), (std::vector<int16_t>{4095, 0, 0x808}));
}

TEST_F(Stamps, GmiRecordsAndDensities) {
  static StampCollection c{};
  c.n_stamps = 0;
  Bytes b = gmi_header();
  gmi_record(b, 0, 2, 2, 200, 50, {1, 2, 3, 4});
  gmi_record(b, 5, 2, 2, 100, 100, {1, 2, 3, 4});    // another encoding: skipped
  gmi_record(b, -1, 2, 2, 100, 100, {1, 2, 3, 4});   // negative too
  gmi_record(b, 1, 2, 2, 0, 100, {5, 5, 3, 7, 9});    // density 0: scale 1
  gmi_record(b, 0, 0, 5, 100, 100, {});               // empty: skipped with a message
  ASSERT_EQ(load_gmi(b, &c), 2);
  EXPECT_EQ(top(c.stamps[0]), samples({1, 2, 3, 4}));
  EXPECT_FLOAT_EQ(c.stamps[0].x_scale, 0.5f);
  EXPECT_FLOAT_EQ(c.stamps[0].y_scale, 2.0f);
  EXPECT_EQ(top(c.stamps[1]), samples({7, 7, 7, 9}));
  EXPECT_FLOAT_EQ(c.stamps[1].x_scale, 1.0f);
  EXPECT_EQ(errors.count(), 1u);
  free_stamps(&c, 2);
}

TEST_F(Stamps, DamagedGmiFiles) {
  static StampCollection c{};
  Bytes good = gmi_header();
  gmi_record(good, 0, 2, 1, 100, 100, {1, 2});
  Bytes cut_header = good;
  cut_header.insert(cut_header.end(), {0, 2, 0});
  Bytes cut_data = good;
  gmi_record(cut_data, 0, 2, 2, 100, 100, {1, 2, 3, 4});
  cut_data.pop_back();
  Bytes huge_length = good;
  gmi_record(huge_length, 0, 2, 2, 100, 100, {1, 2, 3, 4}, 0xfffffff0);
  struct Case {
    Bytes file;
    int stamps;
    std::string message;
  } cases[] = {
      {gmi_header(), 0, ""},
      {Bytes{'G', 'M', 'I', 'F', 0}, 0, "GMI file format error: EOF in header."},
      {gmi_header(2, "GMIX"), 0, "GMI file format error: future file format."},
      {gmi_header(1, "XMIF"), 0, "GMI file format error: bad magic number."},
      {cut_header, 0, "GMI file format error: EOF in image header."},
      {cut_data, 1, "GMI file format error: EOF in image data"},
      {huge_length, 1, "GMI file format error: EOF in image data"},
  };
  for (auto &k : cases) {
    errors.clear();
    c.n_stamps = 0;
    EXPECT_EQ(load_gmi(k.file, &c), k.stamps) << k.message;
    if (k.message.empty())
      EXPECT_EQ(errors.count(), 0u);
    else
      EXPECT_TRUE(errors.has(8, k.message)) << k.message;
    free_stamps(&c, k.stamps);
  }
}

TEST_F(Stamps, GmiStopsAtTheLimit) {
  static StampCollection c{};
  c.n_stamps = STAMP_MAX_STAMPS - 2;
  Bytes b = gmi_header();
  for (int i = 0; i < 5; i++) gmi_record(b, 0, 1, 1, 100, 100, {(unsigned char)i});
  EXPECT_EQ(load_gmi(b, &c), 2);
  EXPECT_TRUE(errors.has(7, "Too many stamps in load_stamps_from_gmi(" + config.file("t.gmi") +
                                "=2) -- ignoring extras\n"));
  for (int i = 0; i < 2; i++) free_check_fun(c.stamps[STAMP_MAX_STAMPS - 2 + i].buffer, 0, 0);
}

// A record is laid out only when its data fills its size: a few bytes
// cannot ask for a 4096 x 4096 stamp.
TEST_F(Stamps, GmiRecordsTheirDataCannotFillAreSkipped) {
  static StampCollection c{};
  struct Case {
    int encoding, w, h;
    Bytes data;
    int stamps;
    const char *message;
  } cases[] = {
      {0, 4096, 4096, {}, 0, "stamp 4096 x 4096 has data for 0 samples, skipped\n"},
      {0, 2, 2, {1, 2, 3}, 0, "stamp 2 x 2 has data for 3 samples, skipped\n"},
      {1, 2, 2, {9, 9, 3, 7}, 0, "stamp 2 x 2 has data for 3 samples, skipped\n"},
      {1, 300, 1, {9, 9, 255, 7, 9, 44, 7}, 0, "stamp 300 x 1 has data for 299 samples, skipped\n"},
      {1, 300, 1, {9, 9, 255, 7, 9, 45, 7}, 1, nullptr},
      {0, 2, 2, {1, 2, 3, 4, 5}, 1, nullptr},  // more data than samples
  };
  for (auto &k : cases) {
    errors.clear();
    c.n_stamps = 0;
    Bytes b = gmi_header();
    gmi_record(b, k.encoding, k.w, k.h, 100, 100, k.data);
    EXPECT_EQ(load_gmi(b, &c), k.stamps) << k.w << " x " << k.h;
    if (k.message)
      EXPECT_TRUE(errors.has(7, "load_stamps_from_gmi(" + config.file("t.gmi") + "): " + k.message)) << k.message;
    else
      EXPECT_EQ(errors.count(), 0u);
    free_stamps(&c, k.stamps);
  }
}

// Run-length data fills a large stamp from a few hundred kilobytes; the
// collection's stamps stay within their budget.
TEST_F(Stamps, GmiStampsStayWithinTheCollectionsMemory) {
  EXPECT_EQ(stamp_memory(5, 3), 2 * 2 * 50);
  EXPECT_EQ(stamp_memory(1, 7), 2 * 2 * 7);
  ASSERT_LE(stamp_memory(4096, 4096), STAMP_MAX_COLLECTION_BYTES);
  ASSERT_GT(2 * stamp_memory(4096, 4096), STAMP_MAX_COLLECTION_BYTES);
  Bytes zeros{254};
  for (int64_t left = 4096 * 4096; left > 0; left -= 255) zeros.insert(zeros.end(), {254, 255, 0});
  static StampCollection c{};
  c.n_stamps = 0;
  Bytes b = gmi_header();
  gmi_record(b, 1, 4096, 4096, 100, 100, zeros);
  gmi_record(b, 1, 4096, 4096, 100, 100, zeros);
  gmi_record(b, 0, 2, 2, 100, 100, {1, 2, 3, 4});
  EXPECT_EQ(load_gmi(b, &c), 2);
  EXPECT_EQ(c.stamps[1].width, 2);
  EXPECT_TRUE(errors.has(7, "load_stamps_from_gmi(" + config.file("t.gmi") +
                                "): stamp 4096 x 4096 would take the collection past 256 MB, skipped\n"));
  EXPECT_LE(collection_memory(&c, 2), STAMP_MAX_COLLECTION_BYTES);
  free_stamps(&c, 2);
}

// The collection of 350 empty 4096 x 4096 records (a 4.6 KB file) loads no
// stamp, with one message, and in little memory. The memory is checked in a
// child process whose address space is limited to 1 GB more than it has;
// AddressSanitizer reserves terabytes of address space, so under it the
// collection loads without the limit (the dev build runs the limited one).
TEST_F(Stamps, EmptyLargeRecordsLoadInBoundedMemory) {
  std::string dir = folder("hostile");
  Bytes g = gmi_header();
  for (int i = 0; i < STAMP_MAX_STAMPS; i++) gmi_record(g, 0, 4096, 4096, 100, 100, {});
  ASSERT_EQ(g.size(), 4566u);
  put(dir + "/a.gmi", g);
  put(dir + "/b.gmi", [] {
    Bytes b = gmi_header();
    gmi_record(b, 0, 2, 2, 100, 100, {1, 2, 3, 4});
    return b;
  }());
  // 0 when the collection holds just b.gmi's stamp after one message.
  auto load = [&] {
    errors.clear();
    StampCollection *c = load_stamp_collection("hostile");
    return c->n_stamps == 1 && c->stamps[0].width == 2 && errors.count() == 1 ? 0 : 1;
  };
#if VZ_HAS_ASAN
  EXPECT_EQ(load(), 0);
#else
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0, page = sysconf(_SC_PAGESIZE);
    if (FILE *f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = (rlim_t)pages * (rlim_t)page + ((rlim_t)1 << 30);
    setrlimit(RLIMIT_AS, &lim);
    int code = 2;
    try {
      code = load();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other stamps or messages, 2: out of memory";
#endif
}

TEST_F(Stamps, JpegStampDensityAndSamples) {
  std::string dir = folder("j");
  Bytes grey = {0, 255, 0, 255, 255, 0, 255, 0};
  struct Case {
    int unit, xd, yd;
    float xs, ys;
  } cases[] = {{1, 200, 200, 0.5f, 0.5f}, {1, 100, 50, 1.0f, 2.0f}, {2, 200, 200, 1.0f, 1.0f}, {1, 0, 0, 1.0f, 1.0f}};
  for (auto &k : cases) {
    std::string p = dir + "/s.jpg";
    write_jpeg(p, 4, 2, grey, 1, k.unit, k.xd, k.yd);
    StampImage s{};
    ASSERT_EQ(load_stamp_from_jpeg(p.c_str(), &s), 0);
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 2);
    EXPECT_FLOAT_EQ(s.x_scale, k.xs);
    EXPECT_FLOAT_EQ(s.y_scale, k.ys);
    // Quality 100 keeps these extremes within a step or two.
    auto t = top(s);
    for (size_t i = 0; i < t.size(); i++) EXPECT_NEAR(t[i], grey[i] ? 4095 : 0, 40) << i;
    free_check_fun(s.buffer, 0, 0);
  }
  EXPECT_EQ(errors.count(), 0u);
}

TEST_F(Stamps, BadJpegIsReportedAndSkipped) {
  std::string dir = folder("bad");
  put(dir + "/a.jpg", Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F'});
  put(dir + "/b.jpg", Bytes{'n', 'o', 't'});
  write_jpeg(dir + "/c.jpg", 2, 2, Bytes(12, 200), 3, 1, 100, 100);
  // A name that would clear the terminal is shown escaped.
  put(dir + "/d\x1b[2J.jpg", Bytes{'n', 'o', 't'});
  StampCollection *c = load_stamp_collection("bad");
  ASSERT_EQ(c->n_stamps, 1);
  EXPECT_EQ(c->stamps[0].width, 2);
  size_t skipped = 0, escaped = 0;
  for (auto &t : errors.texts()) {
    skipped += t.find("(skipped)") != std::string::npos;
    escaped += t.find("/d\\x1b[2J.jpg: ") != std::string::npos;
    EXPECT_EQ(t.find('\x1b'), std::string::npos) << t;
  }
  EXPECT_EQ(skipped, 3u);
  EXPECT_EQ(escaped, 1u);
}

// The poll clock of the interrupt test: every reading asks the host, which
// answers "interrupted" from reading interrupt_at on.
int clock_readings = 0;
int interrupt_at = 0;
uint32_t interrupting_clock() {
  if (++clock_readings == interrupt_at) hoststub_set_check_abort(1);
  return static_cast<uint32_t>(clock_readings) * 100u;
}

// Stamp files that are a link, a pipe, a folder or a file of another user's
// are skipped as the folder is listed, each with a message naming it: the
// link's target is never read, the pipe never waited on (the alarm ends the
// program if it were).
TEST_F(Stamps, LinksPipesAndOthersFilesAreSkippedAndNamed) {
  std::string dir = folder("planted");
  write_jpeg(dir + "/a.jpg", 2, 2, Bytes(12, 200), 3, 1, 100, 100);
  std::string elsewhere = config.file("elsewhere.jpg");
  write_jpeg(elsewhere, 3, 3, Bytes(27, 100), 3, 1, 100, 100);
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/b.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/c.gmi").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((dir + "/d.jpg").c_str(), 0755), 0);
  write_jpeg(dir + "/e.jpg", 3, 3, Bytes(27, 100), 3, 1, 100, 100);
  const bool root = geteuid() == 0;
  if (root) { ASSERT_EQ(chown((dir + "/e.jpg").c_str(), 65534, 65534), 0); }
  alarm(20);
  StampCollection *c = load_stamp_collection("planted");
  alarm(0);
  ASSERT_EQ(c->n_stamps, root ? 1 : 2);
  EXPECT_EQ(c->stamps[0].width, 2);
  const std::string named = "load_stamp_collection: " + dir;
  EXPECT_TRUE(errors.has(7, named + "/b.jpg is not used: it is a link, which is not followed (skipped)\n"));
  EXPECT_TRUE(errors.has(7, named + "/c.gmi is not used: it is a named pipe, not a regular file (skipped)\n"));
  EXPECT_TRUE(errors.has(7, named + "/d.jpg is not used: it is a folder, not a file (skipped)\n"));
  if (root) {
    EXPECT_TRUE(errors.has(7, named + "/e.jpg is not used: it belongs to uid 65534, neither root nor this user (uid 0)"
                                      " (skipped)\n"));
  }
  EXPECT_EQ(errors.count(), root ? 4u : 3u);
}

// A stamp folder that is a link (to a private folder) is not listed: a
// message names the link, and nothing of the target's files, neither a
// name nor a byte, reaches a message or the error log.
TEST_F(Stamps, FolderThatIsALinkIsNotListed) {
  std::string secret = vztest::temp_folder("vz-private-");
  ASSERT_EQ(chmod(secret.c_str(), 0700), 0);
  put(secret + "/SECRETNAME-scan.jpg", Bytes{'r', 'o', 'o', 't'});
  folder("real");
  ASSERT_EQ(symlink(secret.c_str(), config.file("stamps/dust").c_str()), 0);
  StampCollection *c = load_stamp_collection("dust");
  EXPECT_EQ(c->n_stamps, 0);
  const std::string link = config.file("stamps/dust");
  EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                  {7, "Stamp folder " + link + " is not used: its folder " + link +
                                          " is a link, which is not followed\n"}}));
  const std::string log = config.read_file("q_error_log.txt").value_or("");
  EXPECT_EQ(log.find("SECRETNAME"), std::string::npos);
  EXPECT_EQ(log.find("0x72"), std::string::npos);
  unlink((secret + "/SECRETNAME-scan.jpg").c_str());
  rmdir(secret.c_str());
}

// A stamp folder (or the stamps folder) that others, or a group of others,
// may write is not listed.
TEST_F(Stamps, FolderOthersMayWriteIsNotListed) {
  struct Case {
    const char *folder;  // the folder given the mode
    mode_t mode;
    gid_t group;
    const char *why;
  } cases[] = {
      {"stamps/open", 0777, 0, " may be written by others"},
      {"stamps", 0757, 0, " may be written by others"},
      {"stamps/open", 0775, 65534, " may be written by its group (gid 65534)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::to_string(c.mode));
    if (c.group && geteuid() != 0) continue;
    std::string dir = folder("open");
    write_jpeg(dir + "/a.jpg", 2, 2, Bytes(4, 200), 1, 1, 100, 100);
    const std::string changed = config.file(c.folder);
    if (c.group) { ASSERT_EQ(chown(changed.c_str(), (uid_t)-1, c.group), 0); }
    ASSERT_EQ(chmod(changed.c_str(), c.mode), 0);
    errors.clear();
    StampCollection *s = load_stamp_collection("open");
    EXPECT_EQ(s->n_stamps, 0);
    EXPECT_EQ(errors.records(), (std::vector<vztest::ErrorRecord>{
                                    {7, "Stamp folder " + dir + " is not used: its folder " + changed + c.why + "\n"}}));
    ASSERT_EQ(chown(changed.c_str(), (uid_t)-1, getegid()), 0);
    ASSERT_EQ(chmod(changed.c_str(), 0755), 0);
    free_all_stamp_collections();
  }
}

// A folder of many more stamp files than a list holds: one warning for the
// folder, not one a file; and the walk itself looks for an interrupt at
// every entry, so that one ends it long before its end.
TEST_F(Stamps, ManyFilesGiveOneWarningAndTheWalkEndsAtAnInterrupt) {
  std::string dir = folder("many");
  const int files = 2000;
  for (int i = 0; i < files; i++) put(dir + "/s" + std::to_string(100000 + i) + ".gmi", Bytes{1});
  StampCollection *c = load_stamp_collection("many");
  EXPECT_EQ(c->n_stamps, 0);
  size_t too_many = 0;
  for (const std::string &t : errors.texts()) too_many += t.find("Too many stamps") != std::string::npos;
  EXPECT_EQ(too_many, 1u);
  EXPECT_TRUE(errors.has(7, "Too many stamps in list_stamp_file(" + dir + "=2000) -- ignoring extras\n"));
  free_all_stamp_collections();
  errors.clear();
  clock_readings = 0;
  interrupt_at = 20;
  set_abort_poll_clock(interrupting_clock);
  c = load_stamp_collection("many");
  set_abort_poll_clock(nullptr);
  EXPECT_TRUE(abort_requested_p());
  hoststub_set_check_abort(0);
  clear_abort_requested();
  EXPECT_EQ(c->n_stamps, 0);
  EXPECT_LT(clock_readings, 40) << "the walk went on past the interrupt";
  EXPECT_EQ(errors.count(), 0u);
}

// Whatever a stamp folder and its files hold (thousands of broken files,
// or one file of thousands of records each worth a message), loading the
// collection says at most ten lines: the first nine messages, then one
// that counts the rest. The error log's line from before the load is still
// there after it.
TEST_F(Stamps, ACollectionsLoadSaysAtMostTenLines) {
  Bytes empty_records = gmi_header();
  for (int i = 0; i < 2000; i++) gmi_record(empty_records, 0, 0, 0, 100, 100, {});
  const Bytes cut_jpeg{0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xdb};
  struct Case {
    const char *name;    // the collection (kept by the cache as given)
    const char *suffix;
    Bytes bytes;
    int files;
    std::string first;  // the start of the first message
  } cases[] = {
      {"empty_jpegs", ".jpg", {}, 2000, "Too many stamps in list_stamp_file("},
      {"short_gmis", ".gmi", {1}, 2000, "Too many stamps in list_stamp_file("},
      {"cut_jpegs", ".jpg", cut_jpeg, 2000, "Too many stamps in list_stamp_file("},
      {"empty_records", ".gmi", empty_records, 1, "load_stamps_from_gmi("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = "Thu Jan  1 00:00:00 1970: EARLIER LINE\n";
    config.write_file("q_error_log.txt", earlier);
    unlink(config.file("q_error_log.txt.bak").c_str());
    errors.clear();
    const std::string dir = folder(c.name);
    for (int i = 0; i < c.files; i++) put(dir + "/s" + std::to_string(100000 + i) + c.suffix, c.bytes);
    StampCollection *s = load_stamp_collection(c.name);
    EXPECT_EQ(s->n_stamps, 0);
    const std::vector<std::string> texts = errors.texts();
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0].rfind(c.first, 0), 0u) << texts[0];
    const std::string counted = "load_stamp_collection(" + std::string(c.name) + "): ";
    EXPECT_EQ(texts[9].rfind(counted, 0), 0u) << texts[9];
    EXPECT_NE(texts[9].find(" more messages are not shown\n"), std::string::npos) << texts[9];
    EXPECT_GE(errors.records()[9].level, 7);
    const std::string log = config.read_file("q_error_log.txt").value_or("");
    const std::string backup = config.read_file("q_error_log.txt.bak").value_or("");
    EXPECT_TRUE(log.rfind(earlier, 0) == 0 || backup.rfind(earlier, 0) == 0) << "the earlier line is lost";
  }
}

// A GMI file read on its own counts its messages the same way.
TEST_F(Stamps, AGmiFileReadOnItsOwnSaysAtMostTenLines) {
  static StampCollection c{};
  Bytes b = gmi_header();
  for (int i = 0; i < 2000; i++) gmi_record(b, 0, 0, 0, 100, 100, {});
  gmi_record(b, 0, 1, 1, 100, 100, {7});
  EXPECT_EQ(load_gmi(b, &c), 1);
  const std::vector<std::string> texts = errors.texts();
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "load_stamps_from_gmi(" + config.file("t.gmi") + "): empty stamp 0 x 0 skipped\n");
  EXPECT_EQ(texts[9], "load_stamps_from_gmi(" + config.file("t.gmi") + "): 1991 more messages are not shown\n");
  free_stamps(&c, 1);
}

TEST_F(Stamps, CollectionOrderTwinsAndSizes) {
  std::string dir = folder("mix");
  Bytes g = gmi_header();
  Bytes ten(100), thirty(900);
  for (size_t i = 0; i < ten.size(); i++) ten[i] = (unsigned char)(i * 3);
  gmi_record(g, 0, 10, 10, 100, 50, ten);
  put(dir + "/a.gmi", g);
  Bytes px(30 * 30, 128);
  write_jpeg(dir + "/b.jpg", 30, 30, px, 1, 1, 100, 100);
  Bytes small(6 * 4, 255);
  write_jpeg(dir + "/c.jpeg", 6, 4, small, 1, 0, 1, 1);
  write_jpeg(dir + "/d.JPG", 8, 8, Bytes(64, 9), 1, 0, 1, 1);
  put(dir + "/e.txt", Bytes{1, 2, 3});
  StampCollection *c = load_stamp_collection("mix");
  ASSERT_EQ(c->n_stamps, 3);
  EXPECT_EQ(c->stamps[0].width, 10);
  EXPECT_EQ(c->stamps[1].width, 30);
  EXPECT_EQ(c->stamps[2].width, 6);
  EXPECT_FLOAT_EQ(c->mean_size, (20.0f + 60.0f + 10.0f) / 3.0f);
  EXPECT_FLOAT_EQ(c->stamps[0].size_norm, 30.0f / 20.0f);
  EXPECT_FLOAT_EQ(c->stamps[1].size_norm, 0.5f);
  for (int i = 0; i < 3; i++) {
    const StampImage &s = c->stamps[i];
    ASSERT_EQ(s.twin, &c->stamps[3 + i]);
    const StampImage &t = *s.twin;
    EXPECT_EQ(t.twin, nullptr);
    EXPECT_EQ(t.width, s.height);
    EXPECT_EQ(t.height, s.width);
    EXPECT_EQ(t.x_scale, s.y_scale);
    EXPECT_EQ(t.size_norm, s.size_norm);
    for (int y = 0; y < t.height; y++)
      for (int x = 0; x < t.width; x++) ASSERT_EQ(t.buffer[y * t.width + x], s.buffer[x * s.width + y]);
    // The twin's reduced levels are built from its own top level.
    const StampLevel &l = t.levels[1][0];
    EXPECT_EQ(l.plane[0], (t.buffer[0] + t.buffer[1]) >> 1);
  }
  EXPECT_EQ(c->stamps[0].twin->x_scale, 2.0f);
  // Cached: the same record, and the folder is not read again.
  put(dir + "/f.gmi", g);
  EXPECT_EQ(load_stamp_collection("mix"), c);
  EXPECT_EQ(c->n_stamps, 3);
  StampCollection *other = load_stamp_collection("none");
  EXPECT_NE(other, c);
  EXPECT_EQ(other->n_stamps, 0);
  free_all_stamp_collections();
  EXPECT_EQ(load_stamp_collection("mix")->n_stamps, 4);
}


// Loading a collection (decoding every file, then the twins) ends at an
// interrupt wherever it comes: the result holds no stamps and is not kept,
// so the next load, uninterrupted, reads the whole folder.
TEST_F(Stamps, AnInterruptedLoadIsGivenUpAndNotKept) {
  std::string dir = folder("mix");
  Bytes g = gmi_header();
  gmi_record(g, 0, 10, 10, 100, 50, Bytes(100, 7));
  gmi_record(g, 0, 4, 5, 100, 100, Bytes(20, 9));
  put(dir + "/a.gmi", g);
  write_jpeg(dir + "/b.jpg", 30, 30, Bytes(30 * 30, 128), 1, 1, 100, 100);
  write_jpeg(dir + "/c.jpeg", 6, 4, Bytes(6 * 4, 255), 1, 0, 1, 1);
  int interrupted = 0;
  for (int at = 1; at < 20; at++) {
    SCOPED_TRACE(at);
    clock_readings = 0;
    interrupt_at = at;
    set_abort_poll_clock(interrupting_clock);
    StampCollection *c = load_stamp_collection("mix");
    set_abort_poll_clock(nullptr);
    const bool seen = abort_requested_p() != 0;
    hoststub_set_check_abort(0);
    clear_abort_requested();
    interrupted += seen;
    EXPECT_EQ(c->n_stamps, seen ? 0 : 4);
    EXPECT_EQ(load_stamp_collection("mix")->n_stamps, 4);
    free_all_stamp_collections();
  }
  // Every file, record and twin is a point where the load looks.
  EXPECT_GE(interrupted, 8);
}

TEST_F(Stamps, TooManyJpegStampsAreCountedNotLoaded) {
  std::string dir = folder("many");
  Bytes g = gmi_header();
  for (int i = 0; i < STAMP_MAX_STAMPS - 1; i++) gmi_record(g, 0, 1, 1, 100, 100, {1});
  put(dir + "/a.gmi", g);
  for (const char *n : {"/b.jpg", "/c.jpg", "/d.jpg"}) write_jpeg(dir + n, 2, 3, Bytes(6, 50), 1, 0, 1, 1);
  StampCollection *c = load_stamp_collection("many");
  EXPECT_EQ(c->n_stamps, STAMP_MAX_STAMPS);
  EXPECT_TRUE(errors.has(8, "load_stamp_collection(many): too many stamps 352, max=350 (ignoring extras)\n"));
  EXPECT_EQ(c->stamps[STAMP_MAX_STAMPS - 1].width, 2);
  EXPECT_EQ(c->stamps[2 * STAMP_MAX_STAMPS - 1].width, 3);
}

TEST(StampNames, Suffixes) {
  EXPECT_TRUE(is_jpeg("a.jpg"));
  EXPECT_TRUE(is_jpeg("a.jpeg"));
  EXPECT_FALSE(is_jpeg("a.JPG"));
  EXPECT_FALSE(is_jpeg("jpg"));
  EXPECT_TRUE(is_gmi("x/y.gmi"));
  EXPECT_FALSE(is_gmi("y.gmix"));
}

}  // namespace

namespace {

// The collections shipped in the configuration folder load, each with enough
// stamps for a varied picture, without a message.
TEST(ShippedStamps, LoadWithoutMessages) {
  const std::string config = vztest::temp_folder("vz_shipped_");
  ASSERT_EQ(vztest::copy_shipped_config(config, {"stamps"}), "");
  vztest::ScopedEnv env("DODADIVA_DOROD_ADO", config);
  reset_config_dir_cache();
  vztest::ErrorCapture errors;
  struct Case {
    const char *name;
    int at_least;
  } cases[] = {{"film-stains", 10}, {"dust", 30}, {"hairs", 10}};
  for (auto &c : cases) {
    StampCollection *s = load_stamp_collection(c.name);
    EXPECT_GE(s->n_stamps, c.at_least) << c.name;
    for (int i = 0; i < s->n_stamps; i++) {
      int peak = 0;
      for (int k = 0; k < s->stamps[i].width * s->stamps[i].height; k++) peak = std::max<int>(peak, s->stamps[i].buffer[k]);
      EXPECT_GT(peak, 2000) << c.name << " " << i;
    }
  }
  EXPECT_EQ(errors.count(), 0u);
  free_all_stamp_collections();
  reset_config_dir_cache();
  std::filesystem::remove_all(config);
}

}  // namespace
