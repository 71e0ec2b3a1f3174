// The plug-in module end to end: vzhost loads it, lists its node types and
// renders through a node type of the registry; the output is the same for
// every band height and thread count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "module/tests/module_testutil.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using HostRun = vztest::RunResult;
using vztest::read_file;

class ModuleE2ETest : public vztest::ModuleHostTest {
 protected:
  // A 3-channel 8-bit image whose samples vary with x, y and the channel.
  void write_ppm(const std::string &name, int w, int h, int seed) {
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++) data.push_back((char)((x * 5 + y * 3 + c * 40 + seed) % 120));
    std::ofstream(path(name), std::ios::binary) << data;
  }

};

TEST_F(ModuleE2ETest, ListsTheRegistryNodeTypes) {
  copy_data_files();
  HostRun r = vzhost({"--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Q_MathOps: inputs SourceA, SourceB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Q_Glows: inputs Source, Background*, Q_Mask*"), std::string::npos) << r.out;
}

TEST_F(ModuleE2ETest, MathOpsAddsItsInputsTheSameForEveryBandAndThreadCount) {
  write_ppm("a.ppm", 37, 29, 0);
  write_ppm("b.ppm", 37, 29, 17);
  std::string first;
  for (const char *threads : {"1", "3"}) {
    for (const char *tile : {"1", "4", "29"}) {
      std::string out = path(std::string("o") + threads + "_" + tile + ".ppm");
      HostRun r = vzhost({"--node", "Q_MathOps", "--input", "SourceA=" + path("a.ppm"), "--input",
                      "SourceB=" + path("b.ppm"), "--tile", tile, "--threads", threads, "--out", out});
      ASSERT_EQ(r.status, 0) << r.err;
      std::string bytes = read_file(out);
      ASSERT_FALSE(bytes.empty());
      if (first.empty())
        first = bytes;
      else
        EXPECT_EQ(bytes, first) << threads << " threads, bands of " << tile;
    }
  }
  // Every sample is the sum of the inputs' samples (none reaches 255).
  std::string a = read_file(path("a.ppm")), b = read_file(path("b.ppm"));
  size_t header = a.size() - 37 * 29 * 3;
  ASSERT_EQ(first.size(), a.size());
  for (size_t i = header; i < a.size(); i++)
    EXPECT_NEAR((unsigned char)first[i], (unsigned char)a[i] + (unsigned char)b[i], 1) << "byte " << i;
}

TEST_F(ModuleE2ETest, NodeTypeWithoutDefinitionsMakesNoNode) {
  write_ppm("a.ppm", 8, 8, 0);
  HostRun r = vzhost({"--node", "Q_Zap", "--input", "In=" + path("a.ppm"), "--out", path("o.ppm")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 139);
}

}  // namespace
