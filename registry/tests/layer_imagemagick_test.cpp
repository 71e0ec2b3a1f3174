// The layer modes of Q_Layer against ImageMagick's -compose operators of the
// same definitions. Small 8-bit fixtures (ramps that pair every level of the
// layer with every level of the backdrop, and crops of a photograph) are
// written as PAM files, composited by ImageMagick's convert, and rendered
// through the engine: each text compiled with the full catalogue, its inputs
// read from rgba8 rasters and its output written by the real converters. The
// two must agree within two levels per channel.
//
// Modes left out because the two definitions differ on purpose:
// - Dissolve: the layer's mode picks layer or background per pixel against a
//   static noise; ImageMagick's Dissolve is a blend by a percentage.
// - Hue, Saturation, Chroma, Luminance: the layer's modes work on the luma of
//   the colour kernels (weights 5/16, 8/16, 3/16) with clipping towards it;
//   ImageMagick's Hue, Saturate, Colorize and Luminize work in HCL.
// ImageMagick's Add and Subtract wrap around (modulus); the layer's Add and
// Subtract saturate, as ImageMagick's Plus and MinusSrc do.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "evaluator/converter_hooks.h"
#include "evaluator/fold.h"
#include "evaluator/image_eval.h"
#include "evaluator/pixel_loop.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/elnum_ctx.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/loading.h"
#include "language/nodestore.h"
#include "nodefuns/testing/full_catalogue.h"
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

// (layer effect name, ImageMagick -compose operator): the modes whose
// definitions agree. Foreground is ImageMagick's source, Background its
// destination.
struct ModePair {
  const char *effect;
  const char *compose;
};
const ModePair kModes[] = {
    {"Normal", "Over"},
    {"Multiply", "Multiply"},
    {"Screen", "Screen"},
    {"Overlay", "Overlay"},
    {"Soft_Light", "SoftLight"},
    {"Hard_Light", "HardLight"},
    {"Color_Dodge", "ColorDodge"},
    {"Color_Burn", "ColorBurn"},
    {"Darken", "Darken"},
    {"Lighten", "Lighten"},
    {"Add", "Plus"},
    {"Subtract", "MinusSrc"},  // backdrop minus layer
    {"Difference", "Difference"},
    {"Exclusion", "Exclusion"},
    {"Linear_Dodge", "LinearDodge"},
    {"Linear_Burn", "LinearBurn"},
    {"Linear_Light", "LinearLight"},
    {"Vivid_Light", "VividLight"},
    {"Pin_Light", "PinLight"},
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

picture blank_picture(int width, int height) {
  picture p;
  p.width = width, p.height = height;
  p.rgba.assign(4 * static_cast<size_t>(width) * height, 255);
  return p;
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
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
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
      if (t == "WIDTH") p.width = number(token());
      else if (t == "HEIGHT") p.height = number(token());
      else if (t == "DEPTH") depth = number(token());
      else if (t == "MAXVAL") maxval = number(token());
      else if (t == "TUPLTYPE") token();
      else return std::nullopt;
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
  picture layer = blank_picture(16, 16), backdrop = blank_picture(16, 16);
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
  picture c = blank_picture(size, size);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) std::memcpy(c.at(x, y), p.at(x0 + x, y0 + y), 4);
  return c;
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
std::optional<picture> imagemagick_composite(const vztest::ScratchConfigDir &dir, const picture &layer,
                                             const picture &backdrop, const char *compose) {
  const std::string src = dir.write_file("layer.pam", encode_pam(layer));
  const std::string dst = dir.write_file("backdrop.pam", encode_pam(backdrop));
  const std::string out = dir.file(std::string("composite-") + compose + ".pam");
  const int status = run_program({kConvert, dst, src, "-compose", compose, "-composite", "-depth", "8",
                                  "pam:" + out});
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

// The host raster of a picture.
std::vector<uint8_t> to_raster(const picture &p) {
  std::vector<uint8_t> bytes(p.rgba.size());
  for (size_t i = 0; i < p.rgba.size(); i += 4)
    for (int k = 0; k < 4; k++) bytes[i + k] = p.rgba[i + 3 - k];
  return bytes;
}
picture from_raster(const std::vector<uint8_t> &bytes, int width, int height) {
  picture p = blank_picture(width, height);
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
    init_globals_members(&state_);
    current_globals = &state_;
    vztest::use_full_catalogue();
    install_temp_plane_pools();
    install_image_plane_readers();
    install_converter_hooks();
    nri_set_thread_count(1);
    mp_init();
    for (int8_t v : {VAR_IMAGE1, VAR_IMAGE2, VAR_IMAGE3}) state_.var_elnums[v] = 4;
  }
  void TearDown() override {
    free_all_temp_images();
    for (int k = 0; k < N_INPUT_RASTERS; k++) {
      source_images[k] = nullptr;
      input_raster_infos[k] = Q_RasterInfo{};
    }
    clear_converter_hooks();
    current_globals = nullptr;
  }

  // The text of the layer mode, with or without its Matte input.
  static const char *layer_text(const std::string &effect, bool with_matte) {
    const char *const *texts = registry_texts(registry_find_node_type("Q_Layer"));
    if (!texts) return nullptr;
    const std::string head = "(def_effect " + effect +
                             (with_matte ? "(Foreground Background Matte)" : "(Foreground Background)");
    for (int k = 0; texts[k]; k++)
      if (strncmp(texts[k], head.c_str(), head.size()) == 0) return texts[k];
    return nullptr;
  }

  // Renders the layer mode over the whole frame of the pictures (inputs in
  // order Foreground, Background, Matte) into an rgba8 picture.
  std::optional<picture> render(const char *text, const std::vector<const picture *> &inputs) {
    const int w = inputs[0]->width, h = inputs[0]->height;
    genotype_ptr g(make_genotype_from_string(text));
    EXPECT_NE(g, nullptr) << text;
    if (!g) return std::nullopt;
    if (getenv("DUMPG")) for (int i = 0; i < g->n_nodes; i++) { node*n=&g->nodes[i]; printf("%d %s type %d el %d var %d img %d flags %x args %d\n", i, n->name, n->type, n->elnum, n->var_index, n->image_count, n->flags, n->arg_number);}

    *temp_raster_info = rgba8_raster(w, h);
    Q_RenderInfo ri{};
    ri.full_x1 = ri.crop_x1 = w - 1;
    ri.full_y1 = ri.crop_y1 = h - 1;
    ri.scaled_full_width = w, ri.scaled_full_height = h;
    ri.pix_scale = ri.x_pixel_scale = ri.y_pixel_scale = 1.0;
    ri.downsample = 1;
    *render_info = ri;
    set_display_dim_globals(w, h, w, h, w, h, w, h, 1);
    set_pixel_aspect_ratio(1.0f);
    std::vector<std::vector<uint8_t>> sources;
    for (const picture *p : inputs) sources.push_back(to_raster(*p));
    for (size_t k = 0; k < inputs.size(); k++) {
      input_raster_infos[k] = rgba8_raster(w, h);
      source_images[k] = sources[k].data();
    }

    *dest_raster_info = rgba8_raster(w, h);
    std::vector<uint8_t> out(static_cast<size_t>(raster_row_bytes(dest_raster_info)) * h, 0xa5);
    state_.effect_genotype = g.get();
    free_all_temp_images();
    set_genotype_pass_args_and_constant_values(g.get());
    rendering_to_dest_p = 0;
    set_eval_image_nodes_array(g.get());
    eval_all_image_nodes(g.get());
    rendering_to_dest_p = 1;
    crop_to_render_rect_p = 1;
    dest_buffer = out.data();
    eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0, 1);
    dest_buffer = nullptr;
    rendering_to_dest_p = 0;
    state_.effect_genotype = nullptr;
    free_all_temp_images();
    for (size_t k = 0; k < inputs.size(); k++) source_images[k] = nullptr;
    return from_raster(out, w, h);
  }

  // Composites layer over backdrop with every mode of the table, both by
  // ImageMagick and by the engine (with and without a Matte input, the matte
  // all covering), and compares them channel by channel.
  void compare_every_mode(const picture &layer, const picture &backdrop) {
    vztest::ScratchConfigDir dir;
    const picture matte = blank_picture(layer.width, layer.height);
    for (const ModePair &m : kModes) {
      std::optional<picture> want = imagemagick_composite(dir, layer, backdrop, m.compose);
      ASSERT_TRUE(want) << m.compose;
      ASSERT_EQ(want->width, layer.width);
      ASSERT_EQ(want->height, layer.height);
      for (bool with_matte : {false, true}) {
        const char *text = layer_text(m.effect, with_matte);
        ASSERT_NE(text, nullptr) << m.effect;
        std::vector<const picture *> inputs = {&layer, &backdrop};
        if (with_matte) inputs.push_back(&matte);
        std::optional<picture> got = render(text, inputs);
        ASSERT_TRUE(got) << m.effect;
        int failures = 0;
        for (int y = 0; y < layer.height; y++)
          for (int x = 0; x < layer.width; x++)
            for (int c = 0; c < 4; c++) {
              const int g = got->at(x, y)[c], e = want->at(x, y)[c];
              if (std::abs(g - e) <= kTolerance) continue;
              if (++failures <= 8)
                ADD_FAILURE() << m.effect << (with_matte ? " with Matte" : "") << " vs -compose "
                              << m.compose << " at " << x << "," << y << " channel " << "rgba"[c]
                              << ": layer " << int{layer.at(x, y)[c]} << " backdrop "
                              << int{backdrop.at(x, y)[c]} << " gives " << g << ", ImageMagick "
                              << e;
            }
        EXPECT_EQ(failures, 0) << m.effect << (with_matte ? " with Matte" : "") << " vs -compose "
                               << m.compose;
      }
    }
  }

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

TEST_F(LayerImageMagick, OpaqueRampsAgreeWithTheComposeOperators) {
  auto [layer, backdrop] = ramp_fixtures();
  compare_every_mode(layer, backdrop);
}

TEST_F(LayerImageMagick, OpaquePhotographCropsAgreeWithTheComposeOperators) {
  std::optional<std::string> bytes = vztest::read_whole_file(kPhotograph);
  ASSERT_TRUE(bytes) << kPhotograph;
  std::optional<picture> photo = decode_pnm(*bytes);
  ASSERT_TRUE(photo) << kPhotograph;
  ASSERT_GE(photo->width, 320);
  ASSERT_GE(photo->height, 320);
  // A bright, a dark and a textured region, so that both sides of every
  // branch are met.
  compare_every_mode(crop(*photo, 200, 100, 24), crop(*photo, 280, 290, 24));
}

}  // namespace
namespace {
TEST_F(LayerImageMagick, DebugPass) {
  auto [layer, backdrop] = ramp_fixtures();
  std::string base = layer_text("Normal", false);
  size_t d = base.find("dest =");
  size_t e = base.find("\n", d);
  if (e == std::string::npos) e = base.find(")", base.find("b_swapped)", d)) + 1;
  printf("%s\n", base.substr(d, e - d).c_str());
  for (const char *x : {"f3", "b3", "m", "a", "f", "b", "d", "d3", "(coerce_to_v3 Foreground)", "(get_alpha f_swapped)", "(screen a (get_alpha b_swapped))", "(v3_to_v4_if4 d3 (screen a (get_alpha b_swapped)) b_swapped)"}) {
    std::string t = base.substr(0, d) + "dest = " + x + " q = " + base.substr(e);
    auto got = render(t.c_str(), {&layer, &backdrop});
    ASSERT_TRUE(got);
    printf("%-30s ", x);
    for (int xx = 0; xx < 6; xx++) {
      const uint8_t *p = got->at(xx, 0);
      printf("%d,%d,%d,%d  ", p[0], p[1], p[2], p[3]);
    }
    printf("\n");
  }
}
}
