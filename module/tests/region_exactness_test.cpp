// Exactness through vzhost and the module: every effect of every node type
// renders a region (--roi) exactly as that region of the whole frame, at its
// defaults, with each popup item and on/off switch and with each number near
// its top and small, and so do the matte operations' noise, the film
// look with its glow and blurs on, the grain at other frequencies, the
// defocus shapes, depth blur in layers, convolved glare at reduced levels and
// glints on tall pixels; the mip filter of the filtered warps changes what
// they render and smooths a fine pattern; the flicker effects give the same
// bytes at any worker count on a full HD frame; and a frame rendered field by
// field takes the grain of each field. Regions along and past the frame's
// edges render the frame's pixels as the whole frame does, whatever the blur
// reaches.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "module/tests/module_testutil.h"
#include "module/tests/ppm_crops.h"

namespace {

using vztest::Image;
using vztest::read_file;
using vztest::read_ppm;
using vztest::write_crop;

// --- Regions --------------------------------------------------------------------------

// A region in vzhost's terms: x to the right, y up from the bottom row, the
// upper bounds exclusive.
struct Roi {
  int x1, y1, x2, y2;
  std::string arg() const {
    return std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2);
  }
};

// The largest difference of the region render from that region of the whole
// frame (-1 when the sizes do not fit).
int region_difference(const Image &whole, const Image &region, const Roi &r) {
  if (region.width != r.x2 - r.x1 || region.height != r.y2 - r.y1) return -1;
  const int top = whole.height - r.y2;  // the region's top row, counted from the top
  int worst = 0;
  for (int y = 0; y < region.height; y++)
    for (int x = 0; x < region.width * 3; x++) {
      const int a = whole.samples[(static_cast<size_t>(top + y) * whole.width + r.x1) * 3 + x];
      const int b = region.samples[static_cast<size_t>(y) * region.width * 3 + x];
      worst = std::max(worst, std::abs(a - b));
    }
  return worst;
}

// The frame's own pixels of a region that may reach past the frame: those
// inside must be the whole frame's, those outside one colour (the
// background). Returns the largest difference inside, 256 when the outside
// is not of one colour, -1 when the sizes do not fit.
int clipped_region_difference(const Image &whole, const Image &region, const Roi &r) {
  if (region.width != r.x2 - r.x1 || region.height != r.y2 - r.y1) return -1;
  int worst = 0;
  int outside[3] = {-1, -1, -1};
  for (int y = 0; y < region.height; y++) {
    const int up = r.y2 - 1 - y;  // the row counted up from the bottom
    for (int x = 0; x < region.width; x++) {
      const int fx = r.x1 + x;
      const unsigned char *b = &region.samples[(static_cast<size_t>(y) * region.width + x) * 3];
      if (fx < 0 || fx >= whole.width || up < 0 || up >= whole.height) {
        for (int c = 0; c < 3; c++) {
          if (outside[c] < 0) outside[c] = b[c];
          if (outside[c] != b[c]) worst = 256;
        }
        continue;
      }
      const unsigned char *a = &whole.samples[(static_cast<size_t>(whole.height - 1 - up) * whole.width + fx) * 3];
      for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(a[c] - b[c]));
    }
  }
  return worst;
}

class RegionExactnessTest : public vztest::ModuleHostTest {
 protected:
  // The shipped film stocks, glares, flares and stamps beside the scratch
  // settings, so that every effect draws what it draws for a user.
  void SetUp() override {
    vztest::ModuleHostTest::SetUp();
    copy_shipped({"q_filmtypes.text", "q_glares.text", "q_lensflares.text", "stamps"});
  }
  // Renders to name.ppm and reads it back (empty after a failure, which is
  // recorded).
  Image render(std::vector<std::string> args, const std::string &name) {
    const std::string out = path(name + ".ppm");
    std::remove(out.c_str());
    args.push_back("--out");
    args.push_back(out);
    vztest::RunResult r = vzhost(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? read_ppm(out) : Image{};
  }
  // The largest difference of the region render from the whole frame's.
  int region_vs_whole(const std::vector<std::string> &args, const Roi &r) {
    const Image whole = render(args, "whole");
    std::vector<std::string> with_roi = args;
    with_roi.push_back("--roi");
    with_roi.push_back(r.arg());
    const Image region = render(with_roi, "region");
    if (whole.samples.empty() || region.samples.empty()) return -1;
    return region_difference(whole, region, r);
  }
  // Writes W x H crops of the photographs astronaut, coffee and rocket, at
  // the given offsets, as astronaut.ppm, coffee.ppm and rocket.ppm.
  void write_crops(int W, int H, const int offsets[3][2]) {
    for (int k = 0; k < 3; k++)
      write_crop(vztest::source_path("samples") + "/" + kNames[k] + ".ppm", path(std::string(kNames[k]) + ".ppm"),
                 offsets[k][0], offsets[k][1], W, H);
  }
  static constexpr const char *kNames[3] = {"astronaut", "coffee", "rocket"};
  std::vector<std::string> with_inputs(std::vector<std::string> args, const std::vector<std::string> &inputs) {
    for (const std::string &in : inputs) {
      args.push_back("--input");
      args.push_back(in);
    }
    return args;
  }
  // Renders args over the whole frame and over each region: every region's
  // pixels inside the frame are the whole frame's, and those outside it one
  // colour. `whole` is the whole frame's render when the caller has it.
  void expect_regions_as_whole(const std::vector<std::string> &args, const std::vector<Roi> &regions,
                               const Image *whole = nullptr) {
    Image own;
    if (whole == nullptr) {
      own = render(args, "whole");
      whole = &own;
    }
    ASSERT_FALSE(whole->samples.empty());
    for (const Roi &r : regions) {
      SCOPED_TRACE("--roi " + r.arg());
      std::vector<std::string> with_roi = args;
      with_roi.push_back("--roi");
      with_roi.push_back(r.arg());
      EXPECT_EQ(clipped_region_difference(*whole, render(with_roi, "region"), r), 0);
    }
  }
};

// args with --set for each of sets; *label gains them.
std::vector<std::string> with_sets(std::vector<std::string> args, const std::vector<std::string> &sets,
                                   std::string *label) {
  for (const std::string &set : sets) {
    args.push_back("--set");
    args.push_back(set);
    *label += " " + set;
  }
  return args;
}

// One line of vzhost --list: "Q_Node: inputs A, B*; effects E1, E2".
struct NodeListing {
  std::string node;
  std::vector<std::string> inputs, effects;
};

std::vector<std::string> split_list(const std::string &s) {
  std::vector<std::string> items;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
    if (a != std::string::npos) items.push_back(item.substr(a, b - a + 1));
  }
  return items;
}

std::vector<NodeListing> parse_listing(const std::string &text) {
  std::vector<NodeListing> nodes;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t i = line.find(": inputs "), e = line.find("; effects ");
    if (i == std::string::npos || e == std::string::npos || e < i) continue;
    NodeListing n;
    n.node = line.substr(0, i);
    const std::string inputs = line.substr(i + 9, e - i - 9);
    if (inputs != "none")
      for (std::string s : split_list(inputs)) {
        if (!s.empty() && s.back() == '*') s.pop_back();
        n.inputs.push_back(s);
      }
    for (std::string s : split_list(line.substr(e + 10))) {
      if (s == "?" || s == "...") continue;
      for (char &c : s)
        if (c == ' ') c = '_';
      n.effects.push_back(s);
    }
    nodes.push_back(n);
  }
  return nodes;
}

// The walk is split over this many tests (the effects by their place in the
// listing, one after another through the node types), so that a parallel
// test run spreads it evenly.
constexpr int kWalkParts = 24;

class EveryEffectRegionTest : public RegionExactnessTest, public ::testing::WithParamInterface<int> {
 protected:
  // Calls walk(place, node, args) for every effect of this test's part of the
  // listing, place being the effect's place in the whole listing and args
  // naming the node, the effect and every input, fed with the crops in input
  // order; returns how many effects it walked.
  // The settings walk: for every effect of this part, each setting that
  // settings_of takes from its --params listing, one at a time beside the
  // defaults, on the 48 x 32 crops, renders its strips as the whole frame
  // does. A run takes every share-th setting, turning with walk_turn() (an
  // effect's settings start stride places after the last effect's), with
  // regions_per_setting strips each; VZ_REGION_WALK_ALL=1 takes every
  // setting with every strip. Returns how many settings were offered.
  int walk_settings(std::vector<std::vector<std::string>> (*settings_of)(const std::string &), unsigned share,
                    size_t regions_per_setting, size_t stride);

  template <class Walk>
  int for_each_effect_of_part(Walk walk) {
    // The listing is the module's, the same for every part: asked once a
    // process.
    static const vztest::RunResult listing = vzhost({"--list"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    const std::vector<NodeListing> nodes = parse_listing(listing.out);
    EXPECT_GT(nodes.size(), 50u);
    int walked = 0;
    size_t place = 0;
    for (const NodeListing &n : nodes) {
      for (const std::string &effect : n.effects) {
        const size_t here = place++;
        if (here % kWalkParts != static_cast<size_t>(GetParam())) continue;
        SCOPED_TRACE(n.node + " " + effect);
        std::vector<std::string> args{"--node", n.node, "--effect", effect};
        for (size_t i = 0; i < n.inputs.size(); i++) {
          args.push_back("--input");
          args.push_back(n.inputs[i] + "=" + path(std::string(kNames[i % 3]) + ".ppm"));
        }
        walk(here, args);
        walked++;
      }
    }
    return walked;
  }
  // vzhost --params of the effect that args name, asked once a process: the
  // walks of popups and of numbers read the same listing.
  const vztest::RunResult &effect_params(const std::vector<std::string> &args) {
    static std::map<std::string, vztest::RunResult> asked;
    std::string key = args[1] + " " + args[3];
    for (size_t i = 4; i + 1 < args.size(); i += 2) key += " " + args[i + 1].substr(0, args[i + 1].find('='));
    auto known = asked.find(key);
    if (known != asked.end()) return known->second;
    std::vector<std::string> ask = args;
    ask.push_back("--params");
    vztest::RunResult params = vzhost(ask);
    if (params.status != 0) {
      static vztest::RunResult failed;
      failed = params;
      return failed;
    }
    return asked.emplace(key, params).first->second;
  }
};

// Every effect at its defaults on 96 x 64 crops of the photographs (in input
// order astronaut, coffee, rocket): a region away from every edge renders
// exactly as in the whole frame.
TEST_P(EveryEffectRegionTest, EachEffectAtItsDefaultsRendersARegionAsTheWholeFrameDoes) {
  const int offsets[3][2] = {{150, 60}, {200, 100}, {120, 80}};
  write_crops(96, 64, offsets);
  const Roi roi{21, 13, 70, 45};
  EXPECT_GT(for_each_effect_of_part([&](size_t, const std::vector<std::string> &args) {
              EXPECT_EQ(region_vs_whole(args, roi), 0);
            }),
            0);
}

// The regions of the edge walk on a W x H frame: strips of 1, 2 and 3
// pixels along each edge, 5 x 5 and 9 x 9 corners, a region whose first
// row is odd, and regions reaching past each edge and past all four.
std::vector<Roi> edge_walk_regions(int W, int H) {
  std::vector<Roi> r;
  for (int k = 1; k <= 3; k++) {
    r.push_back({0, 0, k, H});
    r.push_back({W - k, 0, W, H});
    r.push_back({0, 0, W, k});
    r.push_back({0, H - k, W, H});
  }
  for (int k : {5, 9}) {
    r.push_back({0, 0, k, k});
    r.push_back({W - k, 0, W, k});
    r.push_back({0, H - k, k, H});
    r.push_back({W - k, H - k, W, H});
  }
  r.push_back({7, 11, W - 8, H - 6});
  r.push_back({-5, 0, W, H});
  r.push_back({0, -5, W, H});
  r.push_back({0, 0, W + 5, H});
  r.push_back({0, 0, W, H + 5});
  r.push_back({-20, -20, W - 18, H - 12});
  r.push_back({-5, -5, W + 5, H + 5});
  return r;
}

// The crops of the edge walks, 48 x 32.
constexpr int kEdgeW = 48, kEdgeH = 32;
constexpr int kEdgeOffsets[3][2] = {{180, 80}, {230, 120}, {150, 100}};

// Every effect at its defaults on 48 x 32 crops of the photographs: strips
// along the edges, corners, an odd first row and regions reaching past the
// frame render the frame's pixels exactly as the whole frame does, and
// the background outside it. Each effect takes its share of the regions in
// turn (each region is walked by many effects), so that the walk stays
// short; the build with AddressSanitizer, slower to start, takes fewer.
TEST_P(EveryEffectRegionTest, EachEffectRendersEdgeStripsCornersAndRegionsPastTheFrameAsTheWholeFrameDoes) {
#ifdef __SANITIZE_ADDRESS__
  constexpr size_t kRegionsPerEffect = 2;
#else
  constexpr size_t kRegionsPerEffect = 5;
#endif
  write_crops(kEdgeW, kEdgeH, kEdgeOffsets);
  const std::vector<Roi> regions = edge_walk_regions(kEdgeW, kEdgeH);
  EXPECT_GT(for_each_effect_of_part([&](size_t here, const std::vector<std::string> &args) {
              std::vector<Roi> mine;
              for (size_t j = 0; j < kRegionsPerEffect; j++)
                mine.push_back(regions[(here * kRegionsPerEffect + j) % regions.size()]);
              expect_regions_as_whole(args, mine);
            }),
            0);
}

// --- Each popup item and on/off switch --------------------------------------------------

// The items of a list "0 Circle, 1 Hexagon, 2 Hexagon R" as (number, name).
std::vector<std::pair<std::string, std::string>> numbered_items(const std::string &list) {
  std::vector<std::pair<std::string, std::string>> items;
  auto number_at = [&](size_t p) {  // the end of the digits and blank at p, or npos
    size_t q = p;
    while (q < list.size() && isdigit(static_cast<unsigned char>(list[q]))) q++;
    return q > p && q < list.size() && list[q] == ' ' ? q : std::string::npos;
  };
  size_t p = 0;
  while (p < list.size()) {
    const size_t digits = number_at(p);
    if (digits == std::string::npos) break;
    size_t end = digits + 1;  // the name runs to the next ", N " or the end
    while (end < list.size() && !(list.compare(end, 2, ", ") == 0 && number_at(end + 2) != std::string::npos))
      end++;
    items.emplace_back(list.substr(p, digits - p), list.substr(digits + 1, end - digits - 1));
    p = end + 2;
  }
  return items;
}

// One value of a parameter to try: the --set arguments that give it.
using Setting = std::vector<std::string>;

// One parameter line of vzhost --params, "  name (plug Plug): default D; ..."
// or "  a, b or together t (plugs A, B): default ...": the names to set (each
// plug's, for a parameter of several values) and what follows "default ".
// False for other lines and for clipMode, which the walks leave alone.
bool parse_param_line(const std::string &line, std::vector<std::string> *names, std::string *rest) {
  const size_t open = line.find(" (plug");
  const size_t close = line.find("): default ");
  if (line.rfind("  ", 0) != 0 || open == std::string::npos || close == std::string::npos || close < open)
    return false;
  if (line.compare(open, 8, " (plugs ") == 0)
    *names = split_list(line.substr(open + 8, close - open - 8));
  else
    *names = {line.substr(2, open - 2)};
  if (names->empty() || (*names)[0] == "clipMode") return false;
  *rest = line.substr(close + 11);
  return true;
}

// The settings of one effect to walk, from vzhost --params: each popup item
// other than the default and each on/off switch turned (both ways when its
// default is an expression). A parameter of several values takes the item or
// switch in all of them (each by its plug's name). clipMode is left alone.
std::vector<Setting> popup_and_switch_settings(const std::string &params) {
  std::vector<Setting> settings;
  std::stringstream in(params);
  std::string line;
  std::vector<std::string> names;
  std::string rest;
  while (std::getline(in, line)) {
    if (!parse_param_line(line, &names, &rest)) continue;
    const std::string dflt = rest.substr(0, rest.find(';'));
    const std::string first = split_list(dflt).empty() ? "" : split_list(dflt)[0];
    auto setting = [&](const std::string &value) {
      Setting s;
      for (const std::string &n : names) s.push_back(n + "=" + value);
      return s;
    };
    if (rest.find("on/off") != std::string::npos) {
      char *end = nullptr;
      const double v = std::strtod(first.c_str(), &end);
      if (!first.empty() && *end == '\0') {
        settings.push_back(setting(v != 0 ? "0" : "1"));
      } else {
        settings.push_back(setting("0"));
        settings.push_back(setting("1"));
      }
      continue;
    }
    size_t items = rest.find("one of ");
    if (items != std::string::npos) {
      items += 7;
    } else if (rest.find("an entry of ") != std::string::npos) {
      items = rest.find(": ", rest.find("an entry of "));
      if (items == std::string::npos) continue;
      items += 2;
    } else {
      continue;
    }
    // "0 Circle, 1 Hexagon, 2 Hexagon R": the default is shown by its number
    // or, quoted, by its name.
    for (const auto &[number, name] : numbered_items(rest.substr(items))) {
      if (first == number || first == "\"" + name + "\"") continue;
      settings.push_back(setting(number));
    }
  }
  return settings;
}

// The numbers of one effect to walk, from vzhost --params: each number
// parameter (not a colour) near the top of its slider, or of its range when
// that is bounded, and at a small odd value inside its range (3 where the
// range holds it, else a fraction of the top), each beside the defaults. A
// parameter of several values takes the number in all of them.
std::vector<Setting> number_settings(const std::string &params) {
  std::vector<Setting> settings;
  std::stringstream in(params);
  std::string line;
  auto number_after = [](const std::string &text, const std::string &key, double *v) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const char *start = text.c_str() + at + key.size();
    char *end = nullptr;
    *v = std::strtod(start, &end);
    return end != start;
  };
  std::vector<std::string> names;
  std::string rest;
  while (std::getline(in, line)) {
    if (!parse_param_line(line, &names, &rest)) continue;
    if (rest.find("on/off") != std::string::npos || rest.find("one of ") != std::string::npos ||
        rest.find("an entry of ") != std::string::npos)
      continue;
    double lo = 0, hi = 0;
    if (!number_after(rest, "clamped to ", &lo)) continue;
    const size_t dots = rest.find(" .. ", rest.find("clamped to "));
    if (dots == std::string::npos || !number_after(rest.substr(dots), " .. ", &hi)) continue;
    const bool whole = rest.find("a whole number") != std::string::npos;
    // The slider's ends where it has them.
    double top = hi < 999999 ? hi : NAN, bottom = lo > -999999 ? lo : 0;
    double v = 0;
    if (number_after(rest, "slider up to ", &v)) top = v;
    if (number_after(rest, "slider from ", &v)) bottom = v;
    const size_t slider = rest.find("; slider ");
    if (slider != std::string::npos && number_after(rest, "; slider ", &v) &&
        rest.compare(slider + 9, 2, "up") != 0 && rest.compare(slider + 9, 4, "from") != 0) {
      bottom = v;
      const size_t to = rest.find(" .. ", slider);
      if (to != std::string::npos && number_after(rest.substr(to), " .. ", &v)) top = v;
    }
    double dflt = NAN;
    number_after(rest, "", &dflt);
    auto setting = [&](double value) {
      std::ostringstream text;
      text << value;
      Setting s;
      for (const std::string &n : names) s.push_back(n + "=" + text.str());
      return s;
    };
    auto usable = [&](double value) {
      return value >= lo && value <= hi && !(std::fabs(value - dflt) < 1e-9);
    };
    if (!std::isnan(top) && top > bottom) {
      double near_top = whole ? (top - bottom >= 4 ? top - 1 : top) : top - 0.03 * (top - bottom);
      if (!whole) near_top = std::round(near_top * 1000) / 1000;
      if (usable(near_top)) settings.push_back(setting(near_top));
    }
    const double reach = std::isnan(top) ? 10 : top;
    double small = NAN;
    for (double c : {3.0, 0.7, 0.3, 0.13})
      if ((!whole || c == std::floor(c)) && c <= 0.4 * reach && usable(c)) {
        small = c;
        break;
      }
    if (std::isnan(small) && whole && usable(lo + 1)) small = lo + 1;
    if (!std::isnan(small)) settings.push_back(setting(small));
  }
  return settings;
}

// The strips of the settings walk on a W x H frame: one pixel wide along
// each edge and across the middle, in each direction, and a box inside.
std::vector<Roi> strip_regions(int W, int H) {
  return {{0, 0, 1, H},         {W - 1, 0, W, H},         {0, 0, W, 1},
          {0, H - 1, W, H},     {W / 2, 0, W / 2 + 1, H}, {0, H / 2, W, H / 2 + 1},
          {W / 3, H / 3, 2 * W / 3, 2 * H / 3}};
}

// The turn of the settings walk: VZ_REGION_WALK_SEED when set, else the day
// (UTC), so that successive days walk other shares.
unsigned walk_turn() {
  if (const char *seed = std::getenv("VZ_REGION_WALK_SEED"))
    return static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
  return static_cast<unsigned>(std::time(nullptr) / 86400);
}

int EveryEffectRegionTest::walk_settings(std::vector<Setting> (*settings_of)(const std::string &), unsigned share,
                                         size_t regions_per_setting, size_t stride) {
  const char *all_env = std::getenv("VZ_REGION_WALK_ALL");
  const bool all = all_env != nullptr && std::string(all_env) == "1";
  const unsigned turn = walk_turn();
  SCOPED_TRACE("walk turn " + std::to_string(turn) + " (VZ_REGION_WALK_SEED)");
  write_crops(kEdgeW, kEdgeH, kEdgeOffsets);
  const std::vector<Roi> regions = strip_regions(kEdgeW, kEdgeH);
  int offered = 0;
  for_each_effect_of_part([&](size_t here, const std::vector<std::string> &args) {
    const vztest::RunResult &params = effect_params(args);
    ASSERT_EQ(params.status, 0) << params.err;
    const std::vector<Setting> settings = settings_of(params.out);
    offered += static_cast<int>(settings.size());
    for (size_t j = 0; j < settings.size(); j++) {
      const size_t k = here * stride + j + turn;
      if (!all && k % share != 0) continue;
      std::string label;
      const std::vector<std::string> set_args = with_sets(args, settings[j], &label);
      SCOPED_TRACE("--set" + label);
      std::vector<Roi> mine;
      const size_t n = all ? regions.size() : regions_per_setting;
      for (size_t i = 0; i < n; i++) mine.push_back(regions[(k / share * n + i) % regions.size()]);
      expect_regions_as_whole(set_args, mine);
    }
  });
  return offered;
}

// Each popup item and each on/off switch of every effect, one at a time
// beside the defaults, on the 48 x 32 crops: strips along the edges and
// across the middle render as the whole frame does (an item or switch that
// widens what the effect reads must widen its need rule too). A run takes a
// share of the settings, turning with walk_turn(), and each setting one or
// two strips in turn; VZ_REGION_WALK_ALL=1 takes every setting with every
// strip.
TEST_P(EveryEffectRegionTest, EachPopupItemAndSwitchRendersStripsAsTheWholeFrameDoes) {
#ifdef __SANITIZE_ADDRESS__
  const int offered = walk_settings(popup_and_switch_settings, 4, 1, 1);
#else
  const int offered = walk_settings(popup_and_switch_settings, 2, 2, 1);
#endif
  // Every part of the listing holds popups or switches.
  EXPECT_GT(offered, 0);
}

// The numbers the walk takes from --params lines: the slider's top (or the
// range's when bounded) less a little, and a small odd value in range;
// popups, switches, colours and clipMode are not numbers here.
TEST(RegionWalkSettingsTest, NumbersNearTheTopAndSmallComeFromTheirRanges) {
  struct Case {
    const char *line;
    std::vector<Setting> want;
  } cases[] = {
      {"  noise_width (plug noiseWidth): default 2; clamped to 0 .. 1000000; a size in pixels; slider up to 10",
       {{"noise_width=9.7"}, {"noise_width=3"}}},
      {"  octaves (plug octaves): default 1; clamped to 1 .. 10; a whole number", {{"octaves=9"}, {"octaves=3"}}},
      {"  amount (plug amount): default 0.5; clamped to 0 .. 1", {{"amount=0.97"}, {"amount=0.3"}}},
      {"  edge_softness (plug edgeSoftness): default 1; clamped to 0.01 .. 1000000", {{"edge_softness=3"}}},
      {"  frequency (plug frequency): default 100; clamped to 0.1 .. 1000000; slider 1 .. 500",
       {{"frequency=485.03"}, {"frequency=3"}}},
      {"  rays_length (plug raysLength): default 0.25; clamped to -1000000 .. 1; slider from -1",
       {{"rays_length=0.94"}, {"rays_length=0.3"}}},
      {"  shift (plugs shiftX, shiftY): default 0, 0; clamped to -1000000 .. 1000000; slider -360 .. 360",
       {{"shiftX=338.4", "shiftY=338.4"}, {"shiftX=3", "shiftY=3"}}},
      {"  filter (plug filter): default 1; one of 0 Box, 1 Triangle, 2 Gauss", {}},
      {"  invert (plug invert): default 0; on/off: 0 or 1", {}},
      {"  color (plugs colorRed, colorGreen, colorBlue): default 1, 1, 1; a colour", {}},
      {"  clipMode (plug clipMode): default 0; clamped to 0 .. 2", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(number_settings(c.line), c.want) << c.line;
}

// Each number parameter of every effect near the top of its range and at a
// small odd value, one at a time beside the defaults, on the 48 x 32 crops:
// strips along the edges and across the middle render as the whole frame
// does (a number that widens what the effect reads must widen its need rule
// as far). There are many more numbers than popup items, so a run takes a
// smaller share of them, turning with walk_turn(), each with one strip;
// VZ_REGION_WALK_ALL=1 takes every number with every strip.
TEST_P(EveryEffectRegionTest, EachNumberNearItsTopAndSmallRendersStripsAsTheWholeFrameDoes) {
#ifdef __SANITIZE_ADDRESS__
  const int offered = walk_settings(number_settings, 192, 1, 7);
#else
  const int offered = walk_settings(number_settings, 48, 1, 7);
#endif
  // Every part of the listing holds numbers.
  EXPECT_GT(offered, 0);
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryEffectRegionTest, ::testing::Range(0, kWalkParts));

// The film look's glow, input blur and grain blur reach beyond the region;
// each on its own and all together, with grain per field or per frame.
TEST_F(RegionExactnessTest, FilmEffectBlursRenderARegionAsTheWholeFrameDoes) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 100, 40, 160, 120);
  const std::vector<std::vector<std::string>> settings = {
      {"glow_brightness=1"},
      {"glow_soft_focus=.5", "glow_width=20"},
      {"blur_input=3"},
      {"grain_blur=2"},
      {"grain_blur=2", "grain_hold=Field"},
      {"glow_brightness=1", "blur_input=2", "grain_blur=1.5", "grain_hold=Field", "defield=Merge"},
  };
  for (const auto &sets : settings) {
    std::vector<std::string> args{"--node", "Q_FilmEffect", "--input", "Source=" + path("a.ppm")};
    std::string label;
    for (const std::string &s : sets) {
      args.push_back("--set");
      args.push_back(s);
      label += s + " ";
    }
    SCOPED_TRACE(label);
    EXPECT_EQ(region_vs_whole(args, Roi{30, 25, 110, 90}), 0);
  }
}

// The matte operations roughen the edge with noise blurred over noise_width:
// a region draws the noise over the blur's reach around it, as the whole
// frame does, though the matte itself is needed only where the region is.
// A one-pixel row and the two halves of a 97 x 61 frame, at a reach of one
// pixel and of nine, in Matte_Ops and in Matte_Ops_Comp through its Matte
// input.
TEST_F(RegionExactnessTest, MatteNoiseRendersARowAndHalvesAsTheWholeFrameDoes) {
  constexpr int W = 97, H = 61;
  const int offsets[3][2] = {{150, 60}, {200, 100}, {120, 80}};
  write_crops(W, H, offsets);
  struct Case {
    const char *node, *effect, *amplitude;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {"Q_MatteOps", "Matte_Ops", "4.5", {"Source=" + path("astronaut.ppm")}},
      {"Q_MatteOpsComp",
       "Matte_Ops_Comp",
       "1",
       {"Foreground=" + path("coffee.ppm"), "Background=" + path("rocket.ppm"), "Matte=" + path("astronaut.ppm")}},
  };
  const std::vector<Roi> regions = {{0, 22, W, 23}, {0, 0, W / 2, H}, {0, H / 2, W, H}};
  for (const Case &c : cases)
    for (const char *width : {"1", "9"}) {
      std::string label = c.effect;
      const std::vector<std::string> args =
          with_sets(with_inputs({"--node", c.node, "--effect", c.effect}, c.inputs),
                    {std::string("noise_amplitude=") + c.amplitude, std::string("noise_width=") + width}, &label);
      SCOPED_TRACE(label);
      expect_regions_as_whole(args, regions);
    }
}

// The grain chooses its noise by the frame's size: a 120 x 80 region of a
// 480 x 270 frame renders as the frame does at the default frequency (which
// the frame draws with its fractal noise while so small an image alone would
// take the warped one), and at a frequency past both limits.
TEST_F(RegionExactnessTest, GrainRendersARegionAsTheWholeFrameDoes) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 0, 0, 480, 270);
  for (const char *set : {"color_frequency=100", "color_frequency=40", "color_frequency=300"}) {
    SCOPED_TRACE(set);
    EXPECT_EQ(region_vs_whole({"--node", "Q_Grain", "--effect", "Grain", "--input", "Source=" + path("a.ppm"),
                               "--set", set, "--set", "bw_amplitude=.1"},
                              Roi{60, 50, 180, 130}),
              0);
  }
}

// Regions that once took another radius, field or edge than the whole
// frame: thin strips along an edge (the blurs' and the defocus's radius caps
// come from the frame, not the region's plane), regions reaching past the
// frame (the frame's edge pixels see the frame's edge, not background), and
// kept fields under a region whose first row is odd.
TEST_F(RegionExactnessTest, RegionsAlongAndPastTheEdgesRenderTheFramesOwnPixels) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 64);
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("wide.ppm"), 0, 100, 480, 270);
  struct Case {
    const char *node, *effect, *input;
    std::vector<std::string> sets;
    std::vector<Roi> regions;
  };
  const std::vector<Case> cases = {
      {"Q_EdgeDetect", "Edge_Detect", "a.ppm", {}, {{-1, 0, 96, 64}, {-5, -5, 101, 69}, {0, 0, 97, 64}}},
      {"Q_Blurs", "Blur", "a.ppm", {}, {{-20, -20, 50, 40}, {0, -1, 96, 64}}},
      {"Q_Blurs", "Blur", "wide.ppm", {"filter=0"}, {{0, 0, 480, 4}, {0, 0, 3, 270}}},
      {"Q_RackDefocus", "Rack_Defocus", "a.ppm", {}, {{0, 0, 96, 1}, {0, 0, 2, 64}, {0, 61, 96, 64}}},
      {"Q_RackDefocus", "Defocus_Prism", "a.ppm", {}, {{93, 0, 96, 64}, {0, 0, 96, 2}}},
      {"Q_Posterize", "Posterize", "a.ppm", {}, {{0, 0, 96, 1}, {95, 0, 96, 64}}},
      {"Q_FilmEffect", "FilmEffect", "wide.ppm", {"defield=Keep_Field1"}, {{100, 101, 400, 200}}},
      {"Q_FilmEffect", "FilmEffect", "wide.ppm", {"defield=Keep_Field2"}, {{100, 101, 400, 200}, {0, 1, 480, 6}}},
  };
  for (const Case &c : cases) {
    std::string label = std::string(c.effect) + " on " + c.input;
    const std::vector<std::string> args = with_sets(
        {"--node", c.node, "--effect", c.effect, "--input", "Source=" + path(c.input)}, c.sets, &label);
    SCOPED_TRACE(label);
    expect_regions_as_whole(args, c.regions);
  }
}

// The defocus kernel's shape reaches past its radius: a hexagon 1.1 radii
// across its corners (in x, or in y turned a quarter), an octagon turned an
// eighth 1.0539 radii both ways. One-pixel strips across the middle and along
// an edge of a 96 x 64 frame, in each direction, render as the whole frame
// does for every shape, with and without subpixel edges, in the three
// defocus effects.
TEST_F(RegionExactnessTest, DefocusShapesRenderStripsInEachDirectionAsTheWholeFrameDoes) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 64);
  write_crop(vztest::source_path("samples") + "/coffee.ppm", path("b.ppm"), 200, 100, 96, 64);
  const std::vector<Roi> vertical = {{48, 0, 49, 64}, {95, 0, 96, 64}};
  const std::vector<Roi> horizontal = {{0, 32, 96, 33}, {0, 0, 96, 1}};
  const std::vector<std::string> one{"--node", "Q_RackDefocus", "--input", "Source=" + path("a.ppm")};
  const std::vector<std::string> two{"--node", "Q_RackDfComp", "--input", "Foreground=" + path("a.ppm"),
                                     "--input", "Background=" + path("b.ppm")};
  struct Case {
    const char *effect;
    const std::vector<std::string> *node_and_inputs;
    std::vector<std::string> sets;
  };
  std::vector<Case> cases;
  for (const std::string shape : {"Circle", "Hexagon", "Hexagon_R", "Octagon", "Octagon_R"})
    for (const std::string subpixel : {"0", "1"})
      cases.push_back({"Rack_Defocus", &one, {"defocus_width=30", "shape=" + shape, "subpixel=" + subpixel}});
  for (const std::string shape : {"Hexagon", "Octagon_R"}) {
    cases.push_back({"Defocus_Prism", &one, {"defocus_width=20", "shape=" + shape}});
    cases.push_back({"Rack_Df_Comp", &two, {"defocus_foreground=30", "defocus_background=20", "shape=" + shape}});
  }
  for (const Case &c : cases) {
    std::string label = c.effect;
    std::vector<std::string> args = *c.node_and_inputs;
    args.insert(args.end(), {"--effect", c.effect});
    args = with_sets(args, c.sets, &label);
    SCOPED_TRACE(label);
    const Image whole = render(args, "whole");
    {
      SCOPED_TRACE("vertical strips");
      expect_regions_as_whole(args, vertical, &whole);
    }
    {
      SCOPED_TRACE("horizontal strips");
      expect_regions_as_whole(args, horizontal, &whole);
    }
  }
}

// A depth buffer that falls from left to right and rises from bottom to top,
// over the three depth layers' bounds.
void write_depth_gradient(const std::string &file, int w, int h) {
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      ppm.append(3, static_cast<char>(40 + (w - 1 - x) * 120 / w + (h - 1 - y) * 90 / h));
  std::ofstream(file, std::ios::binary) << ppm;
}

// Depth blur in layers (Comp) turns the depth buffer into each layer's mask
// and blurs the mask with the layer, so the depth is read a blur radius
// around the output; blended (Interp), only where the output is. Strips and
// a box over a depth gradient render as the whole frame does either way, at
// the default radii and with both radii set.
TEST_F(RegionExactnessTest, DepthBlurOverADepthGradientRendersStripsAsTheWholeFrameDoes) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 180, 80, 48, 32);
  write_depth_gradient(path("z.ppm"), 48, 32);
  const std::vector<Roi> regions = {
      {0, 16, 48, 17}, {24, 0, 25, 32}, {0, 0, 48, 1}, {47, 0, 48, 32}, {16, 10, 32, 22}};
  const std::vector<std::vector<std::string>> settings = {
      {"layer_mode=Comp"},
      {"layer_mode=Comp", "layers=5", "blur_near=3", "blur_far=6"},
      {"layer_mode=Interp"},
      {"layer_mode=Interp", "layers=5", "blur_near=3", "blur_far=6"},
  };
  for (const auto &sets : settings) {
    std::string label;
    const std::vector<std::string> args = with_sets(
        {"--node", "Q_ZDepthCueBlur", "--input", "Source=" + path("a.ppm"), "--input", "ZBuffer=" + path("z.ppm")},
        sets, &label);
    SCOPED_TRACE(label);
    expect_regions_as_whole(args, regions);
  }
}

// Glare stamped at every bright pixel (convolve) at a reduced level: the 2:1
// grid is the whole frame's whatever the region, so a region renders as the
// frame does at full, half and quarter resolution, with and without weighing
// the cost first.
TEST_F(RegionExactnessTest, ConvolvedGlareAtEachReducedLevelRendersARegionAsTheWholeFrameDoes) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 150, 60, 173, 97);
  const std::vector<Roi> regions = {{65, 64, 110, 67}, {0, 48, 173, 49}, {86, 0, 87, 97}, {0, 0, 173, 1}};
  for (const char *convolve : {"convolve=2", "convolve=1"})
    for (const char *res : {"glare_res=0", "glare_res=1", "glare_res=2"}) {
      std::string label;
      const std::vector<std::string> args =
          with_sets({"--node", "Q_Glare", "--input", "Source=" + path("a.ppm")},
                    {"type=5", "size=5", convolve, res}, &label);
      SCOPED_TRACE(label);
      expect_regions_as_whole(args, regions);
    }
}

// A convolution that weighs its cost first (convolve 1) refuses a frame too
// slow to convolve. It weighs the whole frame's bright pixels, so a strip of
// that frame, whose own neighbourhood would be quick, is refused too rather
// than drawn where the frame is not.
TEST_F(RegionExactnessTest, AGlareTooSlowToConvolveIsRefusedForARegionAsForTheFrame) {
  const int w = 400, h = 250;
  std::string grey = "P6\n400 250\n255\n";
  grey.append(static_cast<size_t>(w) * h * 3, static_cast<char>(150));
  std::ofstream(path("grey.ppm"), std::ios::binary) << grey;
  const std::vector<std::string> args{"--node", "Q_Glare", "--input", "Source=" + path("grey.ppm"), "--set",
                                      "convolve=1", "--set", "threshold=0.3", "--set", "size=60"};
  auto run = [&](std::vector<std::string> a, const std::string &name) {
    a.push_back("--out");
    a.push_back(path(name));
    return vzhost(a);
  };
  const vztest::RunResult whole = run(args, "whole.ppm");
  EXPECT_NE(whole.status, 0);
  EXPECT_NE(whole.err.find("Convolve would be slow"), std::string::npos) << whole.err;
  const Roi top{0, 249, 400, 250};  // the top row
  std::vector<std::string> strip = args;
  strip.push_back("--roi");
  strip.push_back(top.arg());
  const vztest::RunResult region = run(strip, "region.ppm");
  EXPECT_EQ(region.status, whole.status) << region.err;
  EXPECT_NE(region.err.find("Convolve would be slow"), std::string::npos) << region.err;
  EXPECT_EQ(clipped_region_difference(read_ppm(path("whole.ppm")), read_ppm(path("region.ppm")), top), 0);
}

// With tall pixels (pixel_aspect2 on), the glints' diagonal streaks advance
// two columns a row, pairing columns as the frame does, and every streak
// takes the frame's radius caps: strips along the edges of a frame lit by an
// inverted mask render as the whole frame does, with and without the
// horizontal and vertical rays.
TEST_F(RegionExactnessTest, GlintsOnTallPixelsRenderStripsAsTheWholeFrameDoes) {
  write_crops(kEdgeW, kEdgeH, kEdgeOffsets);
  const std::vector<Roi> regions = {
      {0, 0, 48, 1}, {0, 31, 48, 32}, {45, 0, 48, 32}, {39, 0, 48, 9}, {0, 29, 48, 32}};
  for (const char *effect : {"Glint", "Glint_Rainbow"})
    for (const std::vector<std::string> &sets :
         {std::vector<std::string>{"pixel_aspect2=1", "invert_mask=1"},
          std::vector<std::string>{"pixel_aspect2=1", "invert_mask=1", "size_x=0", "size_y=0"}}) {
      std::string label = effect;
      const std::vector<std::string> args =
          with_sets({"--node", "Q_Glint", "--effect", effect, "--input", "Source=" + path("astronaut.ppm"),
                     "--input", "Background=" + path("coffee.ppm"), "--input", "Mask=" + path("rocket.ppm")},
                    sets, &label);
      SCOPED_TRACE(label);
      expect_regions_as_whole(args, regions);
    }
}

// --- The mip filter of the filtered warps ---------------------------------------------

// Total variation along the rows: how much a picture alternates.
double row_variation(const Image &img) {
  double t = 0;
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x + 1 < img.width; x++)
      for (int c = 0; c < 3; c++)
        t += std::abs(img.samples[(static_cast<size_t>(y) * img.width + x) * 3 + c] -
                      img.samples[(static_cast<size_t>(y) * img.width + x + 1) * 3 + c]);
  return t;
}

// A checkerboard of single pixels seen through a bump map of short period:
// where the bumps squeeze the checkerboard, an unfiltered read picks pixels
// at random (aliasing) while the filter reads the coarser levels, close to
// the board's grey. The filter switch changes the picture, and the filtered
// one alternates less.
TEST_F(RegionExactnessTest, FilteredWarpsReadCoarserLevelsWhereTheWarpSqueezes) {
  const int w = 128, h = 96;
  std::string board = "P6\n128 96\n255\n", bumps = board;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      board.append(3, static_cast<char>((x + y) & 1 ? 230 : 25));
      const double v = 127.5 + 127.0 * std::sin(x * 2 * M_PI / 7) * std::sin(y * 2 * M_PI / 9);
      bumps.append(3, static_cast<char>(static_cast<int>(v)));
    }
  std::ofstream(path("board.ppm"), std::ios::binary) << board;
  std::ofstream(path("bumps.ppm"), std::ios::binary) << bumps;
  struct Case {
    const char *node, *effect, *map;
  };
  for (const Case &c : {Case{"Q_Emboss", "Emboss_Distort", "Bumps"}, Case{"Q_Emboss", "Emboss_Glass", "Bumps"},
                        Case{"Q_Distort", "Distort_Chroma", "Lens"}, Case{"Q_Distort", "Distort", "Lens"}}) {
    SCOPED_TRACE(c.effect);
    const std::vector<std::string> args{"--node", c.node, "--effect", c.effect, "--input", "Source=" + path("board.ppm"),
                                        "--input", std::string(c.map) + "=" + path("bumps.ppm")};
    std::vector<std::string> plain = args, filtered = args;
    for (const char *a : {"--set", "filter=0"}) plain.push_back(a);
    for (const char *a : {"--set", "filter=1"}) filtered.push_back(a);
    const Image p = render(plain, "plain"), f = render(filtered, "filtered");
    ASSERT_FALSE(p.samples.empty() || f.samples.empty());
    EXPECT_NE(p.samples, f.samples) << "the filter switch changes nothing";
    EXPECT_LT(row_variation(f), 0.95 * row_variation(p));
  }
}

// --- Flicker averages at any worker count -----------------------------------------

struct FlickerCase {
  const char *node, *effect;
  std::vector<const char *> inputs;  // NAME=file in the test's folder
};

const FlickerCase kFlickerCases[] = {
    {"Q_Flicker", "Flicker", {"Source=src.ppm"}},
    {"Q_FlickerRemove", "Flicker_Remove", {"Source=src.ppm"}},
    {"Q_FlickerRemove", "Flicker_Remove_Color", {"Source=src.ppm"}},
    {"Q_FlickerMatch", "Flicker_Match", {"Source=src.ppm", "Match=match.ppm"}},
    {"Q_FlickerMatch", "Flicker_Match_Color", {"Source=src.ppm", "Match=match.ppm"}},
    {"Q_FlickerRmMatte", "Flicker_Remove_Matte", {"Source=src.ppm", "Matte=matte.pgm"}},
    {"Q_FlickerRmMatte", "Flicker_Remove_Matte", {"Source=src.ppm"}},
    {"Q_FlickerRmMatte", "Flicker_Rm_Matte_Color", {"Source=src.ppm", "Matte=matte.pgm"}},
    {"Q_FlickerRmMatte", "Flicker_Rm_Matte_Color", {"Source=src.ppm"}},
    {"Q_FlickerMchMatte", "Flicker_Match_Matte", {"Source=src.ppm", "Match=match.ppm", "Matte=matte.pgm"}},
    {"Q_FlickerMchMatte", "Flicker_Match_Matte", {"Source=src.ppm", "Match=match.ppm"}},
    {"Q_FlickerMchMatte", "Flicker_Mch_Matte_Color", {"Source=src.ppm", "Match=match.ppm", "Matte=matte.pgm"}},
    {"Q_FlickerMchMatte", "Flicker_Mch_Matte_Color", {"Source=src.ppm", "Match=match.ppm"}},
};

void PrintTo(const FlickerCase &c, std::ostream *os) { *os << c.node << " " << c.effect; }

class FlickerWorkersTest : public RegionExactnessTest, public ::testing::WithParamInterface<FlickerCase> {
 protected:
  static constexpr int W = 1920, H = 1080;
  void write_frames() {
    std::string src = "P6\n1920 1080\n255\n", match = src;
    std::string matte = "P5\n1920 1080\n255\n";
    src.reserve(src.size() + static_cast<size_t>(W) * H * 3);
    match.reserve(src.capacity());
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        for (int c = 0; c < 3; c++) {
          src.push_back(static_cast<char>((x * 7 + y * 3 + c * 50) % 251));
          match.push_back(static_cast<char>((x * 5 + y * 11 + c * 90) % 241));
        }
        matte.push_back(static_cast<char>(((x / 40 + y / 30) & 1) ? 255 : (x * 255) / W));
      }
    std::ofstream(path("src.ppm"), std::ios::binary) << src;
    std::ofstream(path("match.ppm"), std::ios::binary) << match;
    std::ofstream(path("matte.pgm"), std::ios::binary) << matte;
  }
};

// Averages over a full HD frame are summed exactly: 1, 2, 3, 4 and 8 workers
// give the same bytes.
TEST_P(FlickerWorkersTest, SameBytesAtAnyWorkerCountOnAFullHdFrame) {
  write_frames();
  const FlickerCase &c = GetParam();
  std::vector<std::string> args{"--node", c.node, "--effect", c.effect};
  for (const char *in : c.inputs) {
    const std::string s = in;
    const size_t eq = s.find('=');
    args.push_back("--input");
    args.push_back(s.substr(0, eq + 1) + path(s.substr(eq + 1)));
  }
  std::string first;
  for (const char *threads : {"1", "2", "3", "4", "8"}) {
    SCOPED_TRACE(std::string(threads) + " workers");
    std::vector<std::string> a = args;
    for (const char *x : {"--threads", threads, "--out"}) a.push_back(x);
    a.push_back(path("out.ppm"));
    vztest::RunResult r = vzhost(a);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(path("out.ppm"));
    ASSERT_FALSE(bytes.empty());
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first);
  }
}

std::string flicker_name(const ::testing::TestParamInfo<FlickerCase> &info) {
  return std::string(info.param.effect) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Flicker, FlickerWorkersTest, ::testing::ValuesIn(kFlickerCases), flicker_name);

// A flat full HD frame: its mean is its level exactly, so Flicker_Remove
// brings it to the hold level, 0.5: 127 or 128 (127.5 rounded), the same at
// every worker count and on every pixel.
TEST_F(RegionExactnessTest, FlickerRemoveOfAFlatFullHdFrameIsTheHoldLevel) {
  std::string flat = "P6\n1920 1080\n255\n";
  flat.append(static_cast<size_t>(1920) * 1080 * 3, static_cast<char>(200));
  std::ofstream(path("flat.ppm"), std::ios::binary) << flat;
  int first = -1;
  for (const char *threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(std::string(threads) + " workers");
    const Image out = render({"--node", "Q_FlickerRemove", "--effect", "Flicker_Remove", "--input",
                              "Source=" + path("flat.ppm"), "--threads", threads},
                             "flat_out");
    ASSERT_FALSE(out.samples.empty());
    const int level = out.samples[0];
    EXPECT_TRUE(level == 127 || level == 128) << level;
    if (first < 0) first = level;
    EXPECT_EQ(level, first) << "the level depends on the worker count";
    bool same = true;
    for (unsigned char s : out.samples) same = same && s == level;
    EXPECT_TRUE(same);
  }
}

// --- Field rendering ------------------------------------------------------------------

// Grain held per field, without blur: the frame rendered field by field gives
// each field its own grain. The field on the rows the whole frame gives its
// first grain to (counted up from the bottom row, the engine's even rows: on
// a frame of even height the lower field) rendered first makes the whole
// frame's picture; the other order swaps the grains. Grain held per frame is
// the same in either order.
TEST_F(RegionExactnessTest, FieldRenderingGivesEachFieldItsGrain) {
  write_crop(vztest::source_path("samples") + "/astronaut.ppm", path("a.ppm"), 150, 60, 96, 64);
  const std::vector<std::string> per_field{"--node", "Q_FilmEffect", "--input", "Source=" + path("a.ppm"),
                                           "--set", "grain_hold=Field"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Image whole = render(per_field, "whole");
  const Image lower = render(with(per_field, {"--fields", "lower"}), "lower");
  const Image upper = render(with(per_field, {"--fields", "upper"}), "upper");
  ASSERT_FALSE(whole.samples.empty() || lower.samples.empty() || upper.samples.empty());
  EXPECT_TRUE(lower.samples == whole.samples);
  EXPECT_FALSE(upper.samples == whole.samples);
  // Held per frame, both fields take the frame's grain.
  std::vector<std::string> per_frame = per_field;
  per_frame.back() = "grain_hold=Frame";
  const Image frame = render(per_frame, "frame");
  EXPECT_TRUE(render(with(per_frame, {"--fields", "upper"}), "f_upper").samples == frame.samples);
  EXPECT_TRUE(render(with(per_frame, {"--fields", "lower"}), "f_lower").samples == frame.samples);
  // Blurred grain and a kept field render field by field too.
  for (const char *set : {"grain_blur=1", "defield=Keep_Field1"}) {
    SCOPED_TRACE(set);
    const Image fields = render(with(per_field, {"--set", set, "--fields", "upper"}), "set_fields");
    EXPECT_EQ(fields.width, 96);
    EXPECT_FALSE(fields.samples == render(with(per_field, {"--set", set}), "set_whole").samples);
  }
}

}  // namespace
