// The host adapter as vzhost drives it through the plug-in module:
// - a render is the same to the byte whatever the band height and the number
//   of worker threads, and the thread count vzhost sets is the one the
//   engine's runs use: the module forks through the host's one worker pool
//   (a pool of its own would ignore --threads);
// - a two-input effect takes its output size from its clip mode: 0 the
//   larger of the two inputs in each direction, 1 the first input's size,
//   2 the second's;
// - a render whose effect fails in the engine (a node type of the tests'
//   own, whose effects go past the evaluator's limits) shows the engine's
//   report, and vzhost exits with a failure status, without crashing; the
//   failing evaluation unwinds to the host adapter, which answers that no
//   pixels were made (its own level-9 reports belong to start and tile steps
//   that answer a failure, which no effect provokes; the host adapter's
//   tests cover them);
// - custom effects of the configuration file that do not compile are
//   reported when the module loads, and the module's node types render as
//   before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module/tests/module_testutil.h"

namespace {

using HostRun = vztest::RunResult;
using vztest::read_file;

// The size of a binary PGM/PPM (maxval 255, no comments, as vzhost writes
// them) and the offset of its first sample; width 0 when the file is not one.
struct PnmInfo {
  int width = 0, height = 0, channels = 0;
  size_t offset = 0;
};

PnmInfo pnm_info(const std::string &data) {
  PnmInfo info;
  int w = 0, h = 0, maxval = 0, used = 0;
  char magic[3] = {0, 0, 0};
  if (sscanf(data.c_str(), "%2s %d %d %d%n", magic, &w, &h, &maxval, &used) != 4) return info;
  std::string m = magic;
  if ((m != "P5" && m != "P6") || w <= 0 || h <= 0 || maxval != 255) return info;
  int channels = m == "P6" ? 3 : 1;
  size_t offset = (size_t)used + 1;
  if (data.size() != offset + (size_t)w * h * channels) return info;
  info.width = w;
  info.height = h;
  info.channels = channels;
  info.offset = offset;
  return info;
}

class HostAcceptanceTest : public vztest::ModuleHostTest {
 protected:
  static std::string sample(const std::string &name) { return vztest::source_path("samples") + "/" + name; }

  // A 3-channel image whose samples vary with x, y and the channel.
  void write_ppm(const std::string &name, int w, int h, int seed) {
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++) data.push_back((char)((x * 7 + y * 5 + c * 30 + seed) % 200));
    std::ofstream(path(name), std::ios::binary) << data;
  }

  // vzhost writing out.ppm; the file's bytes, empty after a failure that the
  // test records.
  std::string render(std::vector<std::string> args) {
    std::string out = path("out.ppm");
    std::remove(out.c_str());
    args.push_back("--out");
    args.push_back(out);
    HostRun r = vzhost(args);
    last_err = r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    if (r.status != 0) return "";
    return read_file(out);
  }

  // The standard error of the last render.
  std::string last_err;
};

// The pool report a process prints at exit with VAZADARA_THREADS_REPORT set
// (every "nrithread:" line of its standard error).
std::vector<std::string> pool_reports(const std::string &err) {
  std::vector<std::string> lines;
  for (size_t at = err.find("nrithread:"); at != std::string::npos; at = err.find("nrithread:", at + 1))
    lines.push_back(err.substr(at, err.find('\n', at) - at));
  return lines;
}

TEST_F(HostAcceptanceTest, HueSatBrightIsTheSameForEveryBandHeightAndThreadCount) {
  const std::string in = sample("coffee.ppm");
  const std::vector<std::string> base = {"--node", "Q_ColorOps", "--effect", "Hue_Sat_Bright", "--input",
                                         "Source=" + in};
  // The reference: the whole frame in one band on one worker (that it equals
  // the photograph at these defaults is checked elsewhere).
  // The environment asks for a different count each time, which only a pool
  // that is not the host's would follow; a second pool would report too.
  std::vector<std::string> single = base;
  for (const char *a : {"--threads", "1"}) single.push_back(a);
  extra_env = {"VAZADARA_THREADS_REPORT=1", "VAZADARA_THREADS=8"};
  std::string whole = render(single);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(pool_reports(last_err), std::vector<std::string>{"nrithread: runs 0, most workers 0, pool threads 0"});
  PnmInfo got = pnm_info(whole);
  ASSERT_EQ(got.width, 600);
  ASSERT_EQ(got.height, 400);
  struct Case {
    const char *tile, *threads;
  };
  for (const Case &c : {Case{"1", "4"}, Case{"7", "3"}, Case{"64", "2"}, Case{"400", "4"}}) {
    SCOPED_TRACE(std::string("bands of ") + c.tile + ", " + c.threads + " threads");
    std::vector<std::string> args = base;
    for (const char *a : {"--tile", c.tile, "--threads", c.threads}) args.push_back(a);
    extra_env = {"VAZADARA_THREADS_REPORT=1", "VAZADARA_THREADS=1"};
    std::string banded = render(args);
    EXPECT_EQ(banded.size(), whole.size());
    EXPECT_TRUE(banded == whole);
    std::vector<std::string> reports = pool_reports(last_err);
    ASSERT_EQ(reports.size(), 1u) << last_err;
    int runs = 0, most = 0, threads = 0;
    ASSERT_EQ(sscanf(reports[0].c_str(), "nrithread: runs %d, most workers %d, pool threads %d", &runs, &most,
                     &threads), 3)
        << reports[0];
    EXPECT_GT(runs, 0);
    EXPECT_EQ(most, atoi(c.threads));
    EXPECT_EQ(threads, atoi(c.threads) - 1);
  }
}

// Inputs of 40 x 30 and 24 x 50: each clip mode's output size.
TEST_F(HostAcceptanceTest, TwoInputEffectsTakeTheirSizeFromTheClipMode) {
  write_ppm("a.ppm", 40, 30, 0);
  write_ppm("b.ppm", 24, 50, 50);
  struct Case {
    const char *node, *effect, *first, *second, *clip;
    int width, height;
  };
  const Case cases[] = {
      {"Q_MathOps", "Add", "SourceA", "SourceB", "0", 40, 50},
      {"Q_MathOps", "Add", "SourceA", "SourceB", "1", 40, 30},
      {"Q_MathOps", "Add", "SourceA", "SourceB", "2", 24, 50},
      {"Q_DissolveStatic", "Dissolve_Static", "From", "To", "0", 40, 50},
      {"Q_DissolveStatic", "Dissolve_Static", "From", "To", "1", 40, 30},
      {"Q_DissolveStatic", "Dissolve_Static", "From", "To", "2", 24, 50},
      {"Q_Layer", "Normal", "Foreground", "Background", "0", 40, 50},
      {"Q_Layer", "Normal", "Foreground", "Background", "1", 40, 30},
      {"Q_Layer", "Normal", "Foreground", "Background", "2", 24, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.node) + " clipMode " + c.clip);
    std::string out = render({"--node", c.node, "--effect", c.effect, "--input",
                              std::string(c.first) + "=" + path("a.ppm"), "--input",
                              std::string(c.second) + "=" + path("b.ppm"), "--set",
                              std::string("clipMode=") + c.clip});
    PnmInfo info = pnm_info(out);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
  }
}

// Add of a 40 x 30 and a 40 x 50 input (40 x 50): each pixel is the sum of
// the inputs where each covers it, the same to the byte in any bands on any
// number of workers.
TEST_F(HostAcceptanceTest, TwoInputSumIsEachInputWhereItCoversInAnyBands) {
  write_ppm("a.ppm", 40, 30, 0);
  write_ppm("b.ppm", 40, 50, 50);
  const std::vector<std::string> base = {"--node", "Q_MathOps", "--effect", "Add", "--input",
                                         "SourceA=" + path("a.ppm"), "--input", "SourceB=" + path("b.ppm")};
  std::vector<std::string> single = base;
  for (const char *a : {"--threads", "1"}) single.push_back(a);
  const std::string whole = render(single);
  const PnmInfo info = pnm_info(whole);
  ASSERT_EQ(info.width, 40);
  ASSERT_EQ(info.height, 50);
  ASSERT_EQ(info.channels, 3);
  // The inputs sit on the frame's bottom edge: a's rows are the last 30.
  int off = 0;
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 40; x++)
      for (int c = 0; c < 3; c++) {
        const int a = y >= 20 ? (x * 7 + (y - 20) * 5 + c * 30) % 200 : 0;
        const int b = (x * 7 + y * 5 + c * 30 + 50) % 200;
        const int got = (unsigned char)whole[info.offset + (size_t)(y * 40 + x) * 3 + c];
        off += std::abs(got - std::min(255, a + b)) > 1;
      }
  EXPECT_EQ(off, 0);
  for (const char *tile : {"1", "7", "64"})
    for (const char *threads : {"1", "3"}) {
      std::vector<std::string> args = base;
      for (const char *a : {"--tile", tile, "--threads", threads}) args.push_back(a);
      EXPECT_TRUE(render(args) == whole) << "bands of " << tile << ", " << threads << " threads";
    }
}

// Effects that fail inside their render (the tests' node type
// Q_FailsInRender, in a build of the module of its own): one has more nodes
// in its per-line tree than the line loop takes, the other more image nodes
// than the image-node order takes. The render unwinds with the engine's
// report, and vzhost fails without a crash, naming the rows it did not make,
// with bands or without, on one worker or several; no image is written.
TEST_F(HostAcceptanceTest, AnEffectThatFailsInItsRenderMakesVzhostFail) {
  write_ppm("a.ppm", 40, 30, 0);
  struct Case {
    const char *effect, *report, *tile, *threads, *rows;
  };
  const Case cases[] = {
      {"TooManyLineNodes", "eval_nodes_array overflow", "30", "1", "0 to 29"},
      {"TooManyLineNodes", "eval_nodes_array overflow", "7", "3", "0 to 6"},
      {"TooManyLineNodes", "eval_nodes_array overflow", "1", "4", "0 to 0"},
      {"TooManyImageNodes", "eval_image_nodes_array overflow", "30", "1", "0 to 29"},
      {"TooManyImageNodes", "eval_image_nodes_array overflow", "7", "3", "0 to 6"},
      {"TooManyImageNodes", "eval_image_nodes_array overflow", "1", "4", "0 to 0"},
  };
  const std::string out = path("fail.ppm");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.effect) + ", bands of " + c.tile + ", " + c.threads + " threads");
    HostRun r = vztest::run_program(VZHOST_PATH,
                                    {"--plugin", VZMODULE_FAILING_PATH, "--node", "Q_FailsInRender", "--effect",
                                     c.effect, "--input", "Source=" + path("a.ppm"), "--tile", c.tile, "--threads",
                                     c.threads, "--out", out},
                                    {"DODADIVA_DOROD_ADO=" + dir, vztest::kModuleLeakCheck}, dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("Error:\a ") + c.report + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("vzhost: Q_FailsInRender: the node made no pixels for rows ") + c.rows +
                         " of frame 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "no image is written";
  }
}

// Custom effects that do not compile, each alone after a good one in the
// configuration file: the module reports them at load and still renders,
// and the report fails the run.
TEST_F(HostAcceptanceTest, CustomEffectsThatDoNotCompileLeaveTheModuleWorking) {
  write_ppm("a.ppm", 12, 10, 0);
  write_ppm("b.ppm", 12, 10, 90);
  const std::string settings = read_file(path("q_config.text"));
  const std::string good = "(define Good (Source) amount=0.5 dest=(* Source amount))\n";
  struct Case {
    const char *customs, *report;
  };
  const Case cases[] = {
      {"(define Broken (Source)\n  dest = (+ Source \n", "Error:\a In Broken: the text ends inside the definition.\n"},
      {"(define Worse (Source) dest = (no_such_function Source))\n",
       "Error:\a In Worse node 0: unknown function 'no_such_function'\n"},
      {"(define Bad Source dest = 0)\n", "Error:\a Error while reading custom plug-in Bad \n"},
      {"(define Short (Source", "Error:\a Eof while reading custom plug-in Short \n"},
  };
  const std::vector<std::string> add = {"--node", "Q_MathOps", "--effect", "Add", "--input",
                                        "SourceA=" + path("a.ppm"), "--input", "SourceB=" + path("b.ppm")};
  const std::string want = render(add);
  ASSERT_FALSE(want.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.customs);
    std::ofstream(path("q_config.text"), std::ios::trunc) << settings << good << c.customs;
    HostRun list = vzhost({"--list"});
    EXPECT_EQ(list.status, 1) << list.err;
    EXPECT_NE(list.out.find("Q_MathOps: inputs SourceA, SourceB"), std::string::npos) << list.out;
    std::vector<std::string> args = add;
    args.push_back("--out");
    args.push_back(path("custom.ppm"));
    HostRun r = vzhost(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" or error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" before rendering (see above); the output is rendered as the engine was set up\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(path("custom.ppm")) == want) << "the same sums whatever the custom effects";
  }
}

}  // namespace
