// The layer modes of Q_Layer against ImageMagick's -compose operators of the
// same definitions. 8-bit fixtures (every pair of levels of layer and
// backdrop, crops of a photograph, pairs at full scale, and translucent ramps)
// are written as PAM files, composited by ImageMagick's convert, and rendered
// through the engine's render driver: each text compiled with the full
// catalogue, its inputs read from rgba8 rasters and its output written by the
// real converters. The two must agree within two levels per channel.
//
// Modes left out because the two definitions differ on purpose:
// - Dissolve: the layer's mode picks layer or background per pixel against a
//   static noise; ImageMagick's Dissolve is a blend by a percentage.
// - Hue, Saturation, Chroma, Luminance: the layer's modes work on the luma of
//   the colour kernels (weights 5/16, 8/16, 3/16) with clipping towards it;
//   ImageMagick's Hue, Saturate, Colorize and Luminize work in HCL.
// ImageMagick's Add and Subtract wrap around (modulus); the layer's Add and
// Subtract saturate, as ImageMagick's Plus and MinusSrc do.
//
// Precision: an 8-bit level v reads as (v << 4) | (v >> 4), so full scale is
// 4095 where the formulas' 1 is 4096. Next to the poles of Color_Dodge,
// Color_Burn and Vivid_Light (a layer within 16 levels of white or of black)
// their divisions magnify that 1/4096 to as much as 16 levels; there, and
// only there, the bound is kPoleTolerance. Over all 65536 pairs of levels
// that concerns at most 20 pairs of a mode; everywhere else the modes agree
// within one level.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/driver_services.h"
#include "evaluator/image_eval.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/driver.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "convert/testing/render_setup.h"
#include "platform/threads.h"
#include "registry/effect_texts.h"
#include "runtime/runner.h"
#include "runtime/testing/testing.h"

extern char **environ;

namespace {

// ImageMagick's convert as the system package installs it (an earlier one
// on the PATH may be a stand-in).
constexpr const char *kConvert = "/usr/bin/convert";
// The photograph the photo fixtures are cropped from.
const std::string kPhotograph = std::string(REGISTRY_TEXTS_DIR) + "/../../samples/astronaut.ppm";
// Two levels of 8 bits.
constexpr int kTolerance = 2;
// The bound next to a pole (see above).
constexpr int kPoleTolerance = 16;

// Where a mode divides by a small part of the layer's level.
enum Pole {
  NO_POLE,
  POLE_WHITE,  // 1 - cs: a layer within 16 levels of white
  POLE_BLACK,  // cs: a layer within 16 levels of black
  POLE_EITHER,
};

// (layer effect name, ImageMagick -compose operator, pole): the modes whose
// definitions agree. Foreground is ImageMagick's source, Background its
// destination.
struct ModePair {
  const char *effect;
  const char *compose;
  Pole pole = NO_POLE;
};

const ModePair kModes[] = {
    {"Normal", "Over"},
    {"Multiply", "Multiply"},
    {"Screen", "Screen"},
    {"Overlay", "Overlay"},
    {"Soft_Light", "SoftLight"},
    {"Hard_Light", "HardLight"},
    {"Color_Dodge", "ColorDodge", POLE_WHITE},
    {"Color_Burn", "ColorBurn", POLE_BLACK},
    {"Darken", "Darken"},
    {"Lighten", "Lighten"},
    {"Add", "Plus"},
    {"Subtract", "MinusSrc"},  // backdrop minus layer
    {"Difference", "Difference"},
    {"Exclusion", "Exclusion"},
    {"Linear_Dodge", "LinearDodge"},
    {"Linear_Burn", "LinearBurn"},
    {"Linear_Light", "LinearLight"},
    {"Vivid_Light", "VividLight", POLE_EITHER},
    {"Pin_Light", "PinLight"},
};

// The bound for a layer level under the mode.
int tolerance_for(const ModePair &m, int layer_level) {
  const bool white = layer_level > 255 - 16, black = layer_level < 16;
  switch (m.pole) {
    case POLE_WHITE:
      return white ? kPoleTolerance : kTolerance;
    case POLE_BLACK:
      return black ? kPoleTolerance : kTolerance;
    case POLE_EITHER:
      return white || black ? kPoleTolerance : kTolerance;
    case NO_POLE:
      break;
  }
  return kTolerance;
}

// The modes that also agree over translucent pixels. The others differ there
// by definition or by precision:
// - Subtract, Linear_Dodge, Linear_Burn, Linear_Light, Vivid_Light: the
//   layer's blend value is kept within 0 and 1 before it is mixed by the
//   alphas; ImageMagick applies the unclamped formula to premultiplied
//   colours and clamps only the result.
// - Add: ImageMagick's Plus adds the two alphas as well as the colours; the
//   layer's alpha is the layer's over the backdrop's.
// - Color_Dodge, Color_Burn: the same definition, but the colours of a thin
//   8-bit premultiplied layer, divided back by its alpha, are coarse, and the
//   division near the pole magnifies that to a few levels.
const ModePair kTranslucentModes[] = {
    {"Normal", "Over"},         {"Multiply", "Multiply"},    {"Screen", "Screen"},
    {"Overlay", "Overlay"},     {"Soft_Light", "SoftLight"}, {"Hard_Light", "HardLight"},
    {"Darken", "Darken"},       {"Lighten", "Lighten"},      {"Difference", "Difference"},
    {"Exclusion", "Exclusion"}, {"Pin_Light", "PinLight"},
};

// --- Pictures and PAM files --------------------------------------------------

// An 8-bit picture with straight (not premultiplied) alpha: r, g, b, a per
// pixel, top row first.
struct picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint8_t *at(int x, int y) { return rgba.data() + 4 * (static_cast<size_t>(y) * width + x); }
  const uint8_t *at(int x, int y) const {
    return rgba.data() + 4 * (static_cast<size_t>(y) * width + x);
  }
};

picture white_picture(int width, int height) {
  picture p;
  p.width = width, p.height = height;
  p.rgba.assign(4 * static_cast<size_t>(width) * height, 255);
  return p;
}

// A PPM file of the picture's colours (its alpha left out).
std::string encode_ppm(const picture &p) {
  std::string s = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  for (size_t i = 0; i < p.rgba.size(); i += 4) s.append(reinterpret_cast<const char *>(&p.rgba[i]), 3);
  return s;
}

// A PAM file of the picture with its alpha (RGB_ALPHA).
std::string encode_pam(const picture &p) {
  std::string s = "P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  s.append(reinterpret_cast<const char *>(p.rgba.data()), p.rgba.size());
  return s;
}

// Reads a binary PPM (P6) or PAM (P7) file of 8-bit samples with 1 to 4
// channels (grey, grey and alpha, rgb, rgba); comments are skipped. nullopt
// for anything else.
std::optional<picture> decode_pnm(const std::string &bytes) {
  size_t pos = 0;
  // The next header token; "#" comments run to the end of their line.
  auto token = [&]() {
    while (pos < bytes.size()) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') pos++;
      } else if (isspace(static_cast<unsigned char>(bytes[pos]))) {
        pos++;
      } else {
        break;
      }
    }
    size_t start = pos;
    while (pos < bytes.size() && !isspace(static_cast<unsigned char>(bytes[pos]))) pos++;
    return bytes.substr(start, pos - start);
  };
  auto number = [](const std::string &t) {
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::atoi(t.c_str());
  };
  picture p;
  int depth = 0, maxval = 0;
  const std::string magic = token();
  if (magic == "P6") {
    p.width = number(token());
    p.height = number(token());
    maxval = number(token());
    depth = 3;
  } else if (magic == "P7") {
    for (std::string t = token(); t != "ENDHDR"; t = token()) {
      if (t.empty()) return std::nullopt;
      if (t == "WIDTH")
        p.width = number(token());
      else if (t == "HEIGHT")
        p.height = number(token());
      else if (t == "DEPTH")
        depth = number(token());
      else if (t == "MAXVAL")
        maxval = number(token());
      else if (t == "TUPLTYPE")
        token();
      else
        return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (p.width <= 0 || p.height <= 0 || maxval != 255 || depth < 1 || depth > 4) return std::nullopt;
  pos++;  // the one white-space character after the header
  const size_t n = static_cast<size_t>(p.width) * p.height;
  if (pos > bytes.size() || bytes.size() - pos < n * depth) return std::nullopt;
  p.rgba.resize(4 * n);
  for (size_t i = 0; i < n; i++) {
    const auto *s = reinterpret_cast<const uint8_t *>(bytes.data() + pos + i * depth);
    uint8_t *d = p.rgba.data() + 4 * i;
    const bool grey = depth <= 2;
    d[0] = s[0];
    d[1] = grey ? s[0] : s[1];
    d[2] = grey ? s[0] : s[2];
    d[3] = depth == 2 ? s[1] : depth == 4 ? s[3] : 255;
  }
  return p;
}

// --- The fixtures --------------------------------------------------------------

// 16 x 16 ramps in steps of 17: in red the layer rises to the right and the
// backdrop downwards, so every pair of the 16 levels meets once; green has
// them the other way round; in blue each picture runs through all 256 levels,
// the layer along rows and the backdrop up columns.
std::pair<picture, picture> ramp_fixtures() {
  picture layer = white_picture(16, 16), backdrop = white_picture(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      uint8_t *f = layer.at(x, y), *b = backdrop.at(x, y);
      f[0] = static_cast<uint8_t>(17 * x), b[0] = static_cast<uint8_t>(17 * y);
      f[1] = static_cast<uint8_t>(17 * y), b[1] = static_cast<uint8_t>(17 * x);
      f[2] = static_cast<uint8_t>(16 * y + x), b[2] = static_cast<uint8_t>(255 - 16 * x - y);
    }
  return {layer, backdrop};
}

// A size x size crop of a picture at (x0, y0).
picture crop(const picture &p, int x0, int y0, int size) {
  picture c = white_picture(size, size);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) std::memcpy(c.at(x, y), p.at(x0 + x, y0 + y), 4);
  return c;
}

// The picture with its colours multiplied by its alpha, rounded.
picture premultiplied(picture p) {
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    for (int c = 0; c < 3; c++)
      p.rgba[i + c] = static_cast<uint8_t>((p.rgba[i + c] * p.rgba[i + 3] + 127) / 255);
  return p;
}

// --- ImageMagick -----------------------------------------------------------------

// Runs argv[0] with the arguments (no shell) and waits: its exit status, or
// -1 when it could not be started or did not exit normally.
int run_program(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ImageMagick's composite of layer over backdrop with the operator, read
// back; nullopt (and a test failure) when convert fails.
// With ppm, both are handed over as PPM files, without alpha.
std::optional<picture> imagemagick_composite(const vztest::ScratchConfigDir &dir,
                                             const picture &layer, const picture &backdrop,
                                             const char *compose, bool ppm = false) {
  const std::string src = ppm ? dir.write_file("layer.ppm", encode_ppm(layer))
                              : dir.write_file("layer.pam", encode_pam(layer));
  const std::string dst = ppm ? dir.write_file("backdrop.ppm", encode_ppm(backdrop))
                              : dir.write_file("backdrop.pam", encode_pam(backdrop));
  const std::string out = dir.file(std::string("composite-") + compose + ".pam");
  const int status = run_program(
      {kConvert, dst, src, "-compose", compose, "-composite", "-depth", "8", "pam:" + out});
  EXPECT_EQ(status, 0) << "convert -compose " << compose;
  std::optional<std::string> bytes = dir.read_file(std::string("composite-") + compose + ".pam");
  if (status != 0 || !bytes) return std::nullopt;
  std::optional<picture> p = decode_pnm(*bytes);
  EXPECT_TRUE(p) << "convert -compose " << compose << " wrote no readable PAM file";
  return p;
}

// --- The engine -------------------------------------------------------------------

// An rgba8 raster descriptor of a width x height frame (slots in memory order
// alpha, blue, green, red).
Q_RasterInfo rgba8_raster(int width, int height) {
  Q_RasterInfo r{};
  r.width = width, r.height = height;
  r.x1 = width - 1, r.y1 = height - 1;
  r.ptype = PTYPE_RGBA8;
  r.bits_per_channel = 8;
  r.channel_set = CSET_RGBA;
  r.bytes_per_pixel = 4;
  r.sample_step = 1;
  r.const_a = 1.0f;
  return r;
}

// The descriptor of a picture without alpha (a PPM file) as the host adapter
// hands it to the layer modes: its opaque background pixel stands for the
// missing channel, so alpha comes from the constant (1), never from the
// pixels' alpha slot.
Q_RasterInfo opaque_rgb8_raster(int width, int height) {
  Q_RasterInfo r = rgba8_raster(width, height);
  r.constbg = CONSTBG_ALPHA;
  r.const_a = 1.0f;
  return r;
}

// The host raster of a picture.
std::vector<uint8_t> to_raster(const picture &p) {
  std::vector<uint8_t> bytes(p.rgba.size());
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    for (int k = 0; k < 4; k++) bytes[i + k] = p.rgba[i + 3 - k];
  return bytes;
}
picture from_raster(const std::vector<uint8_t> &bytes, int width, int height) {
  picture p = white_picture(width, height);
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    for (int k = 0; k < 4; k++) p.rgba[i + k] = bytes[i + 3 - k];
  return p;
}

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using genotype_ptr = std::unique_ptr<genotype, genotype_deleter>;

class LayerImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kConvert, X_OK) != 0) GTEST_SKIP() << kConvert << " is not installed";
    set_up_ = true;
    init_globals_members(&state_);
    current_globals = &state_;
    vztest::use_engine();
    nri_set_thread_count(1);
    for (int8_t v : {VAR_IMAGE1, VAR_IMAGE2, VAR_IMAGE3}) state_.var_elnums[v] = 4;
  }
  void TearDown() override {
    if (!set_up_) return;
    free_all_temp_images();
    for (int k = 0; k < N_INPUT_RASTERS; k++) {
      source_images[k] = nullptr;
      input_raster_infos[k] = Q_RasterInfo{};
    }
    clear_converter_hooks();
    current_globals = nullptr;
  }

  // The text of the layer mode, with or without its Matte input, with
  // comp_premult's default set to premult (the inputs' colours count as
  // premultiplied by their alphas) or not.
  static std::string layer_text(const std::string &effect, bool with_matte, bool premult = true) {
    const char *const *texts = registry_texts(registry_find_node_type("Q_Layer"));
    if (!texts) return "";
    const std::string head =
        "(def_effect " + effect +
        (with_matte ? "(Foreground Background Matte)" : "(Foreground Background)");
    for (int k = 0; texts[k]; k++) {
      if (strncmp(texts[k], head.c_str(), head.size()) != 0) continue;
      std::string text = texts[k];
      const std::string on = "comp_premult=1(";
      const size_t at = text.find(on);
      if (at == std::string::npos) return "";
      if (!premult) text[at + on.size() - 2] = '0';
      return text;
    }
    return "";
  }

  // Renders the layer mode over the whole frame of the pictures (inputs in
  // order Foreground, Background, Matte) into an rgba8 picture. With
  // rgb_inputs, the pictures come without alpha: their alpha slots hold 0,
  // which must not be read.
  std::optional<picture> render(const char *text, const std::vector<const picture *> &inputs,
                                bool rgb_inputs = false) {
    const int w = inputs[0]->width, h = inputs[0]->height;
    genotype_ptr g(make_genotype_from_string(text));
    EXPECT_NE(g, nullptr) << text;
    if (!g) return std::nullopt;

    *temp_raster_info = rgba8_raster(w, h);
    vztest::set_whole_frame(w, h);
    std::vector<std::vector<uint8_t>> sources;
    for (const picture *p : inputs) {
      sources.push_back(to_raster(*p));
      if (rgb_inputs)
        for (size_t i = 0; i < sources.back().size(); i += 4) sources.back()[i] = 0;
    }
    for (size_t k = 0; k < inputs.size(); k++) {
      input_raster_infos[k] = rgb_inputs ? opaque_rgb8_raster(w, h) : rgba8_raster(w, h);
      source_images[k] = sources[k].data();
    }

    *dest_raster_info = rgba8_raster(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(raster_row_bytes(dest_raster_info)) * h, 0xa5);
    // The render driver's steps: select, fold, evaluate the image nodes,
    // one output tile, finish.
    state_.genotypes[0] = g.get();
    state_.n_effects = 1;
    select_effect_i(0, 1);
    perform_effect_setup();
    const bool rendered =
        perform_effect_start() == 0 && perform_effect_output_tile(out.data(), 1) == 0;
    perform_effect_finish();
    state_.genotypes[0] = nullptr;
    state_.effect_genotype = nullptr;
    state_.n_effects = 0;
    free_all_temp_images();
    for (size_t k = 0; k < inputs.size(); k++) source_images[k] = nullptr;
    EXPECT_TRUE(rendered) << text;
    if (!rendered) return std::nullopt;
    return from_raster(out, w, h);
  }

  // Composites layer over backdrop with each mode, both by ImageMagick and
  // by the engine, and compares them channel by channel. Opaque pictures are
  // rendered with and without a Matte input (the matte all covering) and with
  // comp_premult on and off. Translucent pictures are rendered as the host
  // hands them over, premultiplied, without a Matte input (the layer's alpha
  // is its coverage) and with comp_premult on; ImageMagick's straight result
  // is premultiplied for the comparison. With ppm, the opaque pictures go to
  // ImageMagick as PPM files and to the engine as rasters without alpha.
  void compare_modes(const picture &layer, const picture &backdrop,
                     const std::vector<ModePair> &modes, bool translucent = false,
                     bool ppm = false) {
    vztest::ScratchConfigDir dir;
    const picture matte = white_picture(layer.width, layer.height);
    const picture layer_in = translucent ? premultiplied(layer) : layer;
    const picture backdrop_in = translucent ? premultiplied(backdrop) : backdrop;
    for (const ModePair &m : modes) {
      std::optional<picture> want = imagemagick_composite(dir, layer, backdrop, m.compose, ppm);
      ASSERT_TRUE(want) << m.compose;
      ASSERT_EQ(want->width, layer.width);
      ASSERT_EQ(want->height, layer.height);
      if (translucent) *want = premultiplied(*want);
      for (int variant = 0; variant < (translucent ? 1 : 4); variant++) {
        const bool with_matte = variant & 1, premult = !(variant & 2);
        const std::string text = layer_text(m.effect, with_matte, premult);
        ASSERT_NE(text, "") << m.effect;
        const std::string form = std::string(m.effect) + (with_matte ? " with Matte" : "") +
                                 (premult ? "" : " (comp_premult off)") +
                                 (ppm ? " of PPM inputs" : "") + " vs -compose " + m.compose;
        std::vector<const picture *> inputs = {&layer_in, &backdrop_in};
        if (with_matte) inputs.push_back(&matte);
        std::optional<picture> got = render(text.c_str(), inputs, ppm);
        ASSERT_TRUE(got) << form;
        int failures = 0;
        for (int y = 0; y < layer.height; y++)
          for (int x = 0; x < layer.width; x++)
            for (int c = 0; c < 4; c++) {
              const int g = got->at(x, y)[c], e = want->at(x, y)[c];
              if (std::abs(g - e) <= (c < 3 ? tolerance_for(m, layer.at(x, y)[c]) : kTolerance))
                continue;
              if (++failures <= 8)
                ADD_FAILURE() << form << " at " << x << "," << y << " channel "
                              << "rgba"[c] << ": layer " << int{layer_in.at(x, y)[c]}
                              << " backdrop " << int{backdrop_in.at(x, y)[c]} << " gives " << g
                              << ", ImageMagick " << e;
            }
        EXPECT_EQ(failures, 0) << form;
      }
    }
  }

  bool set_up_ = false;  // ImageMagick is there and the engine is set up
  Globals state_;
};

TEST_F(LayerImageMagick, PamFilesReadBackAsWritten) {
  auto [layer, backdrop] = ramp_fixtures();
  layer.at(3, 5)[3] = 77;
  std::optional<picture> p = decode_pnm(encode_pam(layer));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 16);
  EXPECT_EQ(p->rgba, layer.rgba);
  EXPECT_FALSE(decode_pnm("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\nabc"));  // short
  EXPECT_FALSE(decode_pnm("P5\n1 1\n255\nx"));
  std::optional<picture> ppm = decode_pnm("P6\n# comment\n1 1\n255\n\x01\x02\x03");
  ASSERT_TRUE(ppm);
  EXPECT_EQ(ppm->rgba, (std::vector<uint8_t>{1, 2, 3, 255}));
}

// Every pair of levels: in red the layer's level is the column and the
// backdrop's the row; green has them the other way round and blue has the
// backdrop upside down.
TEST_F(LayerImageMagick, OpaqueLevelPairsAgreeWithTheComposeOperators) {
  picture layer = white_picture(256, 256), backdrop = white_picture(256, 256);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      uint8_t *f = layer.at(x, y), *b = backdrop.at(x, y);
      f[0] = static_cast<uint8_t>(x), b[0] = static_cast<uint8_t>(y);
      f[1] = static_cast<uint8_t>(y), b[1] = static_cast<uint8_t>(x);
      f[2] = static_cast<uint8_t>(x), b[2] = static_cast<uint8_t>(255 - y);
    }
  compare_modes(layer, backdrop, {std::begin(kModes), std::end(kModes)});
}

TEST_F(LayerImageMagick, OpaquePhotographCropsAgreeWithTheComposeOperators) {
  std::optional<std::string> bytes = vztest::read_whole_file(kPhotograph);
  ASSERT_TRUE(bytes) << kPhotograph;
  std::optional<picture> photo = decode_pnm(*bytes);
  ASSERT_TRUE(photo) << kPhotograph;
  ASSERT_GE(photo->width, 320);
  ASSERT_GE(photo->height, 320);
  // The rim of the helmet (black, the orange suit and a white highlight) and
  // the flag (red and white stripes), each laid over the other.
  const picture helmet = crop(*photo, 340, 350, 32), flag = crop(*photo, 10, 150, 32);
  compare_modes(helmet, flag, {std::begin(kModes), std::end(kModes)});
  compare_modes(flag, helmet, {std::begin(kModes), std::end(kModes)});
}

// Pictures without alpha (PPM files) count as opaque: the layer modes give
// what ImageMagick gives for the same PPM files, not the backdrop.
TEST_F(LayerImageMagick, PpmInputsWithoutAlphaCountAsOpaque) {
  picture layer = white_picture(256, 64), backdrop = white_picture(256, 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 256; x++) {
      uint8_t *f = layer.at(x, y), *b = backdrop.at(x, y);
      f[0] = static_cast<uint8_t>(x), b[0] = static_cast<uint8_t>(4 * y);
      f[1] = static_cast<uint8_t>(4 * y + 1), b[1] = static_cast<uint8_t>(x);
      f[2] = static_cast<uint8_t>(255 - x), b[2] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
    }
  compare_modes(layer, backdrop, {std::begin(kModes), std::end(kModes)}, false, true);
  std::optional<std::string> bytes = vztest::read_whole_file(kPhotograph);
  ASSERT_TRUE(bytes) << kPhotograph;
  std::optional<picture> photo = decode_pnm(*bytes);
  ASSERT_TRUE(photo) << kPhotograph;
  compare_modes(crop(*photo, 340, 350, 32), crop(*photo, 10, 150, 32),
                {std::begin(kModes), std::end(kModes)}, false, true);
}

// An 8- or 16-bit input at full scale reads as 1 - 1/4096, so a layer and a
// backdrop whose levels add up to 255 reach 1 only just; the modes that test
// for 1 must still take their saturated branch there (a division would give
// cb / (cb + 1/4096), up to 15 levels dark), and a black or white layer over
// white or black must give the limits also with comp_premult off.
TEST_F(LayerImageMagick, FullScaleInputsCountAsOne) {
  struct Case {
    ModePair mode;
    std::vector<std::pair<int, int>> pairs;  // (layer, backdrop) levels, grey
  };
  const Case cases[] = {
      {{"Color_Dodge", "ColorDodge"},
       {{255, 0},
        {254, 1},
        {253, 2},
        {250, 5},
        {240, 15},
        {200, 55},
        {128, 127},
        {0, 255},
        {255, 255}}},
      {{"Color_Burn", "ColorBurn"},
       {{0, 255}, {0, 254}, {0, 0}, {1, 254}, {128, 127}, {255, 0}, {255, 255}, {1, 255}, {2, 255}, {15, 255}}},
      {{"Vivid_Light", "VividLight"},
       {{255, 0}, {255, 1}, {255, 128}, {255, 255}, {0, 255}, {0, 254}, {0, 0}, {1, 255}, {2, 255}, {31, 255}}},
  };
  for (const Case &k : cases) {
    const int n = static_cast<int>(k.pairs.size());
    picture layer = white_picture(n, 1), backdrop = white_picture(n, 1);
    for (int x = 0; x < n; x++)
      for (int c = 0; c < 3; c++) {
        layer.at(x, 0)[c] = static_cast<uint8_t>(k.pairs[x].first);
        backdrop.at(x, 0)[c] = static_cast<uint8_t>(k.pairs[x].second);
      }
    compare_modes(layer, backdrop, {k.mode});
  }
}

// A white backdrop stays white under the burns, however dark the layer: a
// layer one level above black must not divide the 1/4096 by which a full
// scale backdrop falls short of 1 into 15 levels of grey.
TEST_F(LayerImageMagick, BurnsOfAWhiteBackdropStayWhite) {
  picture layer = white_picture(64, 1), backdrop = white_picture(64, 1);
  for (int x = 0; x < 64; x++)
    for (int c = 0; c < 3; c++) layer.at(x, 0)[c] = static_cast<uint8_t>(x < 32 ? x : 8 * x - 256);
  for (const char *effect : {"Color_Burn", "Vivid_Light"})
    for (int variant = 0; variant < 4; variant++) {
      const bool with_matte = variant & 1, premult = !(variant & 2);
      const std::string text = layer_text(effect, with_matte, premult);
      ASSERT_NE(text, "") << effect;
      std::vector<const picture *> inputs = {&layer, &backdrop};
      if (with_matte) inputs.push_back(&backdrop);
      std::optional<picture> got = render(text.c_str(), inputs);
      ASSERT_TRUE(got) << effect;
      for (int x = 0; x < 64; x++)
        for (int c = 0; c < 4; c++)
          ASSERT_EQ(got->at(x, 0)[c], 255) << effect << (with_matte ? " with Matte" : "")
                                            << (premult ? "" : " (comp_premult off)") << ": layer "
                                            << int{layer.at(x, 0)[0]} << " channel " << "rgba"[c];
    }
}

// Translucent layers over translucent backdrops: the alpha ramps meet every
// pair of 16 alphas (each picture runs through them in its own direction).
TEST_F(LayerImageMagick, TranslucentRampsAgreeWhereTheAlphaConventionsMatch) {
  auto [layer, backdrop] = ramp_fixtures();
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      layer.at(x, y)[3] = static_cast<uint8_t>(255 - 17 * ((x + 3 * y) % 16));
      backdrop.at(x, y)[3] = static_cast<uint8_t>(255 - 17 * ((5 * x + y) % 16));
    }
  compare_modes(layer, backdrop, {std::begin(kTranslucentModes), std::end(kTranslucentModes)},
                true);
}

}  // namespace
