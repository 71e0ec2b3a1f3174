// JPEG damage's codec round trip: with unit gains and no hook it equals the
// library's own encode (fast DCT) and decode (accurate integer IDCT) byte for
// byte, and the cjpeg / djpeg programs where they are installed; a hook that
// changes one block's DC changes only that block; the quantisation gains,
// band split and quality follow their closed forms; bad streams fail cleanly.
#include "routines/jpeg_damage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/testing/testing.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A photograph-like test picture: smooth ramps with a hashed texture.
Bytes picture(int w, int h) {
  Bytes b((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        const double v = 128 + 80 * sin(x * 0.21 + c) * cos(y * 0.13 - c) + (scramble_bits(x * 977 + y * 31 + c) & 31);
        b[((size_t)y * w + x) * 3 + c] = (unsigned char)std::max(0.0, std::min(255.0, v));
      }
  return b;
}

// The library's own round trip, as cjpeg -quality q -dct fast | djpeg does it.
Bytes library_round_trip(const Bytes &rgb, int w, int h, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.dct_method = JDCT_IFAST;
  jpeg_set_quality(&c, quality, FALSE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[(size_t)c.next_scanline * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, mem, size);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  Bytes out((size_t)w * h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out[(size_t)d.output_scanline * w * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  free(mem);
  return out;
}

jpeg_damage_params_t unit_gains() {
  jpeg_damage_params_t p{};
  p.scale_freqs[0] = p.scale_freqs[1] = p.scale_freqs[2] = 1.0f;
  p.scale_xy_freqs[0] = p.scale_xy_freqs[1] = 1.0f;
  p.chroma_luma[0] = 1.0f;
  p.chroma_luma[1] = 0.5f;
  return p;
}

Bytes our_round_trip(const Bytes &rgb, int w, int h, int quality, const jpeg_damage_params_t *p,
                     jpeg_block_hook hook) {
  unsigned char *data = nullptr;
  int length = 0;
  char message[JMSG_LENGTH_MAX];
  EXPECT_EQ(jpeg_damage_encode(rgb.data(), w, h, quality, &data, &length, message, sizeof message), 0) << message;
  Bytes out = rgb;
  EXPECT_EQ(jpeg_damage_decode(data, length, out.data(), w, h, p, hook, 0, message, sizeof message), 0) << message;
  free_check_fun(data, 0, 0);
  return out;
}

TEST(JpegDamage, UnitGainsRoundTripEqualsTheLibrarys) {
  fill_rand_table();
  const int w = 83, h = 45;  // neither a multiple of 8 nor of 16
  const Bytes rgb = picture(w, h);
  const jpeg_damage_params_t unit = unit_gains();
  for (int q : {1, 10, 50, 90, 100}) {
    const Bytes expected = library_round_trip(rgb, w, h, q);
    EXPECT_EQ(our_round_trip(rgb, w, h, q, nullptr, nullptr), expected) << q;
    EXPECT_EQ(our_round_trip(rgb, w, h, q, &unit, nullptr), expected) << q;
  }
}

TEST(JpegDamage, RoundTripEqualsCjpegAndDjpeg) {
  if (system("command -v cjpeg >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cjpeg and djpeg are not installed";
  fill_rand_table();
  vztest::ScratchConfigDir dir;
  const int w = 83, h = 45;
  const Bytes rgb = picture(w, h);
  {
    std::ofstream f(dir.file("in.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    f.write((const char *)rgb.data(), (std::streamsize)rgb.size());
  }
  const std::string cmd = "cjpeg -quality 20 -dct fast '" + dir.file("in.ppm") + "' | djpeg -ppm > '" +
                          dir.file("out.ppm") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ifstream f(dir.file("out.ppm"), std::ios::binary);
  std::string magic;
  int fw = 0, fh = 0, maxval = 0;
  f >> magic >> fw >> fh >> maxval;
  f.get();
  Bytes theirs((size_t)w * h * 3);
  f.read((char *)theirs.data(), (std::streamsize)theirs.size());
  ASSERT_EQ(fw, w);
  EXPECT_EQ(our_round_trip(rgb, w, h, 20, nullptr, nullptr), theirs);
}

// Adds 400 to the DC coefficient of one block, counted in decoding order.
int32_t dc_target = 0;
void add_to_one_dc(int32_t *c, j_decompress_ptr cinfo) {
  auto *state = static_cast<jpeg_block_hook_state *>(cinfo->client_data);
  if (state->block_counter++ == dc_target) c[0] += 400;
}

TEST(JpegDamage, OneBlocksDcChangesOnlyThatBlock) {
  fill_rand_table();
  const int w = 64, h = 32;
  const Bytes rgb = picture(w, h);
  const Bytes plain = our_round_trip(rgb, w, h, 75, nullptr, nullptr);
  // 2x2 chroma sampling: an MCU of 16 x 16 pixels is four luma blocks
  // (left to right, top to bottom) and two chroma blocks.
  struct Case {
    int32_t block;
    int x0, y0;
  } cases[] = {{0, 0, 0}, {3, 8, 8}, {6, 16, 0}, {25, 8, 16}};
  for (const Case &k : cases) {
    dc_target = k.block;
    const Bytes hit = our_round_trip(rgb, w, h, 75, nullptr, add_to_one_dc);
    int inside = 0, outside = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++) {
          const size_t i = ((size_t)y * w + x) * 3 + c;
          const bool in = x >= k.x0 && x < k.x0 + 8 && y >= k.y0 && y < k.y0 + 8;
          (in ? inside : outside) += hit[i] != plain[i];
        }
    EXPECT_GT(inside, 100) << k.block;
    EXPECT_EQ(outside, 0) << k.block;
  }
}

TEST(JpegDamage, QuantisationGains) {
  uint16_t table[64], orig[64];
  for (int k = 0; k < 64; k++) orig[k] = (uint16_t)(10 + k);
  auto scaled = [&](const jpeg_damage_params_t &p, int t) {
    memcpy(table, orig, sizeof table);
    jpeg_damage_scale_quant_table(table, t, &p);
    return std::vector<uint16_t>(table, table + 64);
  };
  const std::vector<uint16_t> same(orig, orig + 64);
  jpeg_damage_params_t p = unit_gains();
  EXPECT_EQ(scaled(p, 0), same);
  EXPECT_EQ(scaled(p, 1), same);
  // No share of the gain leaves the tables, whatever the gains.
  p.scale_freqs[0] = 5;
  p.scale_freqs[2] = 0.1f;
  p.scale_xy_freqs[1] = 3;
  p.chroma_luma[0] = p.chroma_luma[1] = 0;
  EXPECT_EQ(scaled(p, 0), same);
  // Ring gains: 2 on the low rings, 4 on ring 4 up, full share on table 0.
  p = unit_gains();
  p.scale_freqs[0] = p.scale_freqs[1] = 2;
  p.scale_freqs[2] = 4;
  auto t0 = scaled(p, 0);
  EXPECT_EQ(t0[0], orig[0]);        // DC unchanged
  EXPECT_EQ(t0[1], 2 * orig[1]);    // ring 1
  EXPECT_EQ(t0[8 * 3 + 2], 2 * orig[26]);  // ring 3
  EXPECT_EQ(t0[63], 4 * orig[63]);  // ring 7 counts as 6
  EXPECT_EQ(t0[5], 3 * orig[5]);    // ring 5: halfway from 2 to 4
  // Half share on table 1: gain 1 + (2 - 1) * 0.5.
  p.chroma_luma[1] = 0.5f;
  EXPECT_EQ(scaled(p, 1)[1], (uint16_t)(1.5 * orig[1]));
  // A purely vertical frequency takes the vertical gain, a purely
  // horizontal one does not.
  p = unit_gains();
  p.scale_xy_freqs[1] = 0.5f;
  auto t1 = scaled(p, 0);
  EXPECT_EQ(t1[8], orig[8] / 2);
  EXPECT_EQ(t1[1], orig[1]);
  // Past 65535 an entry keeps its low 16 bits; below 0 it is 0.
  p = unit_gains();
  p.scale_freqs[0] = p.scale_freqs[1] = p.scale_freqs[2] = 6000;
  EXPECT_EQ(scaled(p, 0)[1], (uint16_t)((11 * 6000) & 0xffff));
  p.scale_freqs[0] = p.scale_freqs[1] = p.scale_freqs[2] = -1;
  EXPECT_EQ(scaled(p, 0)[1], 0);
}

TEST(JpegDamage, BandsAndQuality) {
  struct Case {
    int ny;
    int rows[4];
  } cases[] = {{1, {0, 0, 0, 1}},  {16, {0, 0, 0, 16}}, {17, {8, 8, 1, 0}},
               {23, {8, 8, 7, 0}}, {24, {8, 8, 8, 0}},  {100, {24, 24, 24, 28}}};
  for (const Case &c : cases) {
    int next = 0;
    for (int b = 0; b < 4; b++) {
      int first = 0, count = 0;
      jpeg_damage_band_rows(c.ny, b, &first, &count);
      EXPECT_EQ(count, c.rows[b]) << c.ny << " band " << b;
      if (count) { EXPECT_EQ(first, next); }
      next += count;
    }
    EXPECT_EQ(next, c.ny);
  }
  EXPECT_EQ(jpeg_damage_quality(4096), 100);
  EXPECT_EQ(jpeg_damage_quality(8192), 100);
  EXPECT_EQ(jpeg_damage_quality(410), 10);
  EXPECT_EQ(jpeg_damage_quality(-4096), 0);
  EXPECT_EQ(jpeg_damage_quality(0), 0);
}

TEST(JpegDamage, BadStreamsFailOrEndCleanly) {
  fill_rand_table();
  const int w = 40, h = 24;
  const Bytes rgb = picture(w, h);
  unsigned char *data = nullptr;
  int length = 0;
  char message[JMSG_LENGTH_MAX];
  ASSERT_EQ(jpeg_damage_encode(rgb.data(), w, h, 50, &data, &length, message, sizeof message), 0);
  Bytes out(rgb.size());
  // Not a JPEG stream at all: a codec error, reported, not the process's end.
  const unsigned char junk[32] = {1, 2, 3};
  EXPECT_EQ(jpeg_damage_decode(junk, sizeof junk, out.data(), w, h, nullptr, nullptr, 0, message, sizeof message), 1);
  EXPECT_NE(std::string(message), "");
  // Cut short after its header: the source supplies an end-of-image marker
  // and the decoder finishes with what it has.
  EXPECT_EQ(jpeg_damage_decode(data, length - 40, out.data(), w, h, nullptr, nullptr, 0, message, sizeof message),
            0)
      << message;
  // A header that claims another width is refused.
  EXPECT_EQ(jpeg_damage_decode(data, length, out.data(), w + 1, h, nullptr, nullptr, 0, message, sizeof message), 1);
  free_check_fun(data, 0, 0);
}

TEST(JpegDamage, BlockErrorsFollowTheirSeedAndRate) {
  fill_rand_table();
  const int w = 96, h = 48;
  const Bytes rgb = picture(w, h);
  jpeg_damage_params_t &p = jpeg_damage_params;
  p = jpeg_damage_params_t{};
  p.error_density = 0.5f;
  p.error_rate = 2.0f;
  p.errors_per_block = 2.0f;
  p.error_amp = 300.0f;
  p.longest_run = 4;
  p.run_start_probability = 0.2f;
  p.seed_base = 12345;
  const Bytes plain = our_round_trip(rgb, w, h, 75, nullptr, nullptr);
  const Bytes a = our_round_trip(rgb, w, h, 75, nullptr, jpeg_damage_block_errors);
  EXPECT_EQ(our_round_trip(rgb, w, h, 75, nullptr, jpeg_damage_block_errors), a);
  EXPECT_NE(a, plain);
  p.seed_base = 999;
  EXPECT_NE(our_round_trip(rgb, w, h, 75, nullptr, jpeg_damage_block_errors), a);
  // A rate held far beyond any use still ends.
  p.errors_per_block = 1e30f;
  our_round_trip(rgb, w, h, 75, nullptr, jpeg_damage_block_errors);
}

}  // namespace
