// The file-reading node's fills through the render loop: whatever the size
// of the buffer it fills (a band of a few rows, or a whole frame larger than
// the caches, which it writes past them), the bytes are the image's samples
// in the host's order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "tools/vzrender.h"

namespace {

// Restores the host's worker count however a test ends.
struct ThreadCountGuard {
  int saved = NRiThread::m_nproc();
  ~ThreadCountGuard() { nri_set_thread_count(saved); }
};

VzImage pattern_image(int w, int h, int channels, int bytes) {
  VzImage im;
  im.width = w, im.height = h, im.channels = channels, im.bytes = bytes;
  im.samples.resize((size_t)w * h * channels * bytes);
  uint32_t x = 12345;
  for (unsigned char &s : im.samples) s = (unsigned char)((x = x * 1103515245u + 12345u) >> 23);
  return im;
}

// The bytes of the host pixel (alpha, blue, green, red; grey in green) of
// image pixel x, y (from the top), or zero outside the image.
std::vector<unsigned char> expected_pixel(const VzImage &im, int x, int y, bool opaque) {
  const size_t k = (size_t)im.bytes;
  std::vector<unsigned char> p(4 * k, 0);
  if (x < 0 || y < 0 || x >= im.width || y >= im.height) return p;
  const unsigned char *s = &im.samples[((size_t)y * im.width + x) * im.channels * k];
  const float one = 1.0f;
  const bool grey = im.channels <= 2, hasAlpha = im.channels == 2 || im.channels == 4;
  const unsigned char *a = hasAlpha ? s + (size_t)(im.channels - 1) * k
                           : !opaque ? nullptr
                           : k == 4  ? reinterpret_cast<const unsigned char *>(&one)
                                     : reinterpret_cast<const unsigned char *>("\xff\xff");
  if (a) memcpy(&p[0], a, k);
  if (grey)
    memcpy(&p[2 * k], s, k);
  else
    for (int slot = 1; slot < 4; slot++) memcpy(&p[slot * k], s + (3 - slot) * k, k);
  return p;
}

struct FillCase {
  int channels;
  int bytes;
  bool addAlpha;
  int width;
  int x1;  // the region's left edge: left of the image moves the rows off their alignment
  int threads;
};

void PrintTo(const FillCase &c, std::ostream *os) {
  *os << c.channels << " channels of " << c.bytes << " byte(s)" << (c.addAlpha ? " made opaque" : "") << ", "
      << c.width << " wide from column " << c.x1 << ", " << c.threads << " worker(s)";
}

class ReaderFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ReaderFill, WholeFramesAndBandsHoldTheImageInHostOrder) {
  const FillCase c = GetParam();
  ThreadCountGuard guard;
  nri_set_thread_count(c.threads);
  const int h = 1030;  // with 1021 or more columns, a whole-frame buffer of more than 4 MB
  const VzImage image = pattern_image(c.width, h, c.channels, c.bytes);
  VzReadNode *reader = new VzReadNode(VzImage(image), "pattern");
  reader->setParent(NRiNode::getRoot());
  if (c.addAlpha) reader->addAlpha();

  VzRenderSetup setup;
  setup.haveRoi = true;
  setup.roi = NRiIRect(c.x1, 0, c.width, h);
  std::string why;
  VzFrame whole, bands;
  setup.tileRows = h;
  ASSERT_TRUE(vz_render_frame(reader->getOutput(), 1, setup, &whole, &why)) << why;
  setup.tileRows = 7;
  ASSERT_TRUE(vz_render_frame(reader->getOutput(), 1, setup, &bands, &why)) << why;
  delete reader;

  const int rw = c.width - c.x1;
  ASSERT_EQ(whole.width, rw);
  const size_t pixBytes = 4 * (size_t)c.bytes;
  ASSERT_EQ(whole.pixels.size(), (size_t)rw * h * pixBytes);
  EXPECT_TRUE(whole.pixels == bands.pixels);
  int wrong = 0;
  for (int r = 0; r < h && wrong < 5; r++)
    for (int i = 0; i < rw && wrong < 5; i++) {
      const unsigned char *p = &whole.pixels[((size_t)r * rw + i) * pixBytes];
      const std::vector<unsigned char> want = expected_pixel(image, c.x1 + i, h - 1 - r, c.addAlpha);
      if (std::vector<unsigned char>(p, p + pixBytes) != want) {
        ADD_FAILURE() << "pixel " << c.x1 + i << "," << h - 1 - r << " from the top";
        wrong++;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, ReaderFill,
                         ::testing::Values(FillCase{4, 1, false, 1024, 0, 1}, FillCase{4, 1, false, 1027, -3, 1},
                                           FillCase{3, 1, false, 1025, 0, 1}, FillCase{3, 1, true, 1027, -5, 1},
                                           FillCase{3, 1, true, 1031, 0, 4}, FillCase{4, 1, false, 1029, -1, 4},
                                           FillCase{1, 2, true, 1030, -2, 4}, FillCase{2, 2, false, 1023, 0, 1},
                                           FillCase{3, 4, true, 1026, -7, 1}, FillCase{4, 4, false, 1022, 0, 4}));

}  // namespace
