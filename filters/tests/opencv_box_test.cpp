// The one-pass box blur against OpenCV's box filter (python3-opencv) on an
// 8-bit photograph: mirrored edges against BORDER_REFLECT, zero edges
// against BORDER_CONSTANT, within one 8-bit level everywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "filters/tests/filters_fixture.h"
#include "runtime/testing/scratch.h"
#include "runtime/testing/source_path.h"

namespace {

using BoxBlurOpenCV = ftest::filters_test;

// The green channel of a binary PPM (P6, maxval 255), or empty.
std::vector<uint8_t> read_green(const std::string &path, int *w, int *h) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic;
  // Header fields may be separated by any whitespace and by whole lines starting with '#', so this
  // runs before each number; a comment ahead of the width would otherwise make the integer read
  // fail.
  auto skip = [&] {
    f >> std::ws;
    while (f.peek() == '#') {
      std::string line;
      std::getline(f, line);
      f >> std::ws;
    }
  };
  skip();
  f >> *w;
  skip();
  f >> *h;
  skip();
  f >> maxval;
  // Takes exactly one whitespace byte after maxval. Skipping with std::ws here would also swallow
  // leading pixel bytes that happen to equal a space or newline, shifting the whole image.
  f.get();
  if (magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return {};
  // The cast comes first so that the product is computed in size_t rather than int.
  std::vector<uint8_t> rgb(static_cast<size_t>(*w) * *h * 3);
  f.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  std::vector<uint8_t> g(static_cast<size_t>(*w) * *h);
  for (size_t i = 0; i < g.size(); i++) g[i] = rgb[i * 3 + 1];
  return g;
}

TEST_F(BoxBlurOpenCV, OnePassEqualsBoxFilterWithinOneLevel) {
  if (std::system("/usr/bin/python3 -c 'import cv2' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-opencv is not installed";
  int w = 0, h = 0;
  const std::vector<uint8_t> grey =
      read_green(vztest::source_path("samples/coffee.ppm"), &w, &h);
  ASSERT_FALSE(grey.empty());
  size(w, h);
  const std::string dir = vztest::temp_folder("vz_cvbox_");
  ASSERT_FALSE(dir.empty());
  const std::string in = dir + "/in.pgm";
  {
    // The inner scope closes the stream, so the file is fully flushed before Python opens it.
    std::ofstream f(in, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char *>(grey.data()), static_cast<std::streamsize>(grey.size()));
  }
  ftest::plane src(grey.size());
  // Maps 0..255 onto 0..4096, rounding to nearest: 255 gives 4096 and 128 gives 2056, all within
  // int16_t.
  for (size_t i = 0; i < grey.size(); i++) src[i] = static_cast<int16_t>((grey[i] * 4096 + 127) / 255);

  for (int edge : {1, 0})
    for (int r : {1, 5, 20, 100}) {
      SCOPED_TRACE(::testing::Message() << "radius " << r << " edge " << edge);
      const std::string out = std::string(dir) + "/out.pgm";
      // A radius r corresponds to a kernel 2r+1 wide, so r = 5 asks OpenCV for 11 by 11.
      // IMREAD_UNCHANGED keeps the single grey channel instead of expanding it to three.
      const std::string cmd =
          "/usr/bin/python3 -c \"import cv2; a = cv2.imread('" + in + "', cv2.IMREAD_UNCHANGED); " +
          "cv2.imwrite('" + out + "', cv2.blur(a, (" + std::to_string(2 * r + 1) + ", " +
          std::to_string(2 * r + 1) + "), borderType=" +
          (edge == 1 ? "cv2.BORDER_REFLECT" : "cv2.BORDER_CONSTANT") + "))\"";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      int ow = 0, oh = 0;
      std::ifstream f(out, std::ios::binary);
      std::string magic;
      int maxval = 0;
      f >> magic >> ow >> oh >> maxval;
      f.get();
      ASSERT_EQ(magic, "P5");
      ASSERT_EQ(ow, w);
      ASSERT_EQ(oh, h);
      std::vector<uint8_t> want(grey.size());
      f.read(reinterpret_cast<char *>(want.data()), static_cast<std::streamsize>(want.size()));
      ftest::plane got(grey.size());
      // Radii are passed scaled by 4096, so r = 5 goes in as 20480.
      blur_image(src.data(), got.data(), r * 4096, r * 4096, edge, 1, 4096, 0, 0, w, h);
      int worst = 0;
      for (size_t i = 0; i < got.size(); i++) {
        // Inverse of the input scaling, with half of 4096 added to round: 2056 returns to 128.
        const int level = (got[i] * 255 + 2048) / 4096;
        worst = std::max(worst, std::abs(level - want[i]));
      }
      // Checks the largest error over all pixels, borders included; being EXPECT, a miss still
      // lets the remaining radii and edges run.
      EXPECT_LE(worst, 1);
    }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
