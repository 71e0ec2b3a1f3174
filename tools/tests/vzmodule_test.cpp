// What vzhost reads of node types: parameter names and groups, definition
// texts, and the variadic call of an entry function.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "tools/vzmodule.h"

// Strings read without trusting their address: up to a page that cannot be
// read, whole strings across pages that can, the length limit, and null.
TEST(VzModule, ReadStringStopsAtUnreadableMemory) {
  // The closed part must begin on a page boundary, since mprotect works on whole pages, so the
  // offsets below are built from the system's own page size.
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  char *base = static_cast<char *>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  // Closing the third page of the test's own mapping gives an address sure to be unreadable; an
  // arbitrary address might happen to be mapped.
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  // Both open pages are filled without a terminator, so a read from either runs on into the closed
  // page until a zero is placed.
  memset(base, 'a', 2 * page);
  std::string out;
  // Running into the closed page: refused, whatever the limit.
  EXPECT_FALSE(vz_read_string(base + page - 10, 4 * page, &out));
  // One readable byte comes before the closed page here, so a limit of 8 does not help: the read
  // fails at its second byte.
  EXPECT_FALSE(vz_read_string(base + 2 * page - 1, 8, &out));
  EXPECT_FALSE(vz_read_string(base + 2 * page, 8, &out));
  EXPECT_FALSE(vz_read_string(nullptr, 8, &out));
  // Ending in the last open byte, from across a page boundary.
  base[2 * page - 1] = '\0';
  ASSERT_TRUE(vz_read_string(base + page - 10, 4 * page, &out));
  // From page - 10 up to the terminator at 2 * page - 1 lie page + 9 characters.
  EXPECT_EQ(out, std::string(page + 9, 'a'));
  // No terminator within the limit.
  EXPECT_FALSE(vz_read_string(base, 100, &out));
  base[100] = '\0';
  // The limit counts the terminator: 100 characters and the zero at offset 100 need a limit of
  // 101.
  EXPECT_TRUE(vz_read_string(base, 101, &out));
  EXPECT_EQ(out.size(), 100u);
  munmap(base, 3 * page);
}

TEST(VzModule, ParamTitles) {
  // An underscore or blank is dropped and the letter after it raised, the first letter is lowered,
  // and a dot stays but raises its successor. A leading underscore raises nothing, and "shift"
  // gains a trailing underscore.
  const std::pair<const char *, const char *> cases[] = {
      {"scale_widths", "scaleWidths"}, {"hotspot", "hotspot"},     {"shift", "shift_"},
      {"Pixel_Aspect", "pixelAspect"}, {"a b", "aB"},              {"_lead", "lead"},
      {"x2_y", "x2Y"},                 {"rays.rotate", "rays.Rotate"},
  };
  for (const auto &c : cases) EXPECT_EQ(vz_param_title(c.first), c.second) << c.first;
}

TEST(VzModule, ParametersGroupByValueEndings) {
  NRiNode n;
  n.addPlug("version", NRiId::Float);
  n.addPlug("effect", NRiId::String);
  // A lone tintRed still loses its colour ending and becomes "tint", while a lone offsetX keeps
  // its whole name. The clipMode, loadDefaults and help plugs must not show up as parameters.
  for (const char *name : {"hotspotX", "hotspotY", "colorRed", "colorGreen", "colorBlue", "tintRed", "amount",
                           "offsetX", "clipMode", "com.example.loadDefaults", "VazadaraHelp", "sizeX", "sizeY", "sizeZ"})
    n.addPlug(name, NRiId::Float);
  NRiPlug *hidden = n.addPlug("_helpURL", NRiId::String);
  hidden->setFlag(NRiPlug::kHidden, 1, 1);
  std::vector<VzParam> params = vz_node_params(&n);
  std::vector<std::string> got;
  // Joining name and plug count lets one comparison check grouping, order and exclusions together.
  for (const VzParam &p : params) got.push_back(p.name + ":" + std::to_string(p.plugs.size()));
  EXPECT_EQ(got, (std::vector<std::string>{"hotspot:2", "color:3", "tint:1", "amount:1", "offsetX:1", "size:3"}));
  EXPECT_STREQ(vz_node_selector(&n)->getName().c_str(), "effect");
  // A node without plugs has no selector, so callers must be ready for null.
  NRiNode bare;
  EXPECT_EQ(vz_node_selector(&bare), nullptr);
}

TEST(VzModule, DefinitionTexts) {
  std::vector<std::string> texts = {
      "(def_effect Hue_Sat_Bright (Source Mask) (generates_color) amount=1 (min 0) mode=0 (popup Soft_Light Add "
      "Multiply) dest=(blur Source amount) combine=0(radio Screen Add widget star8.center) center=[\".5*width\" 0])",
      "(def_effect Hue_Sat_Bright (Source) amount=1 dest=Source)",
      "(def_effect Glow (Source) (rgba_ok) dest=Source)",
  };
  VzCatalogue cat;
  ASSERT_TRUE(vz_parse_definitions(texts, &cat));
  EXPECT_TRUE(cat.known);
  // Two definitions share a name, yet the effect is listed once, with blanks for underscores.
  EXPECT_EQ(cat.effects, (std::vector<std::string>{"Hue Sat Bright", "Glow"}));
  EXPECT_EQ(cat.inputs, (std::vector<std::string>{"Source", "Mask"}));
  // Mask is optional because the second and third definitions do without it; Source is in all
  // three.
  EXPECT_EQ(cat.optional, (std::vector<bool>{false, true}));
  EXPECT_EQ(cat.items["mode"], (std::vector<std::string>{"Soft Light", "Add", "Multiply"}));
  // The word "widget" ends the item list, so star8.center is no choice.
  EXPECT_EQ(cat.items["combine"], (std::vector<std::string>{"Screen", "Add"}));
  // Each definition's parameters as written: name, default, options.
  ASSERT_EQ(cat.params.size(), 3u);
  // The four are amount, mode, combine and center; dest is not counted as a parameter.
  ASSERT_EQ(cat.params[0].size(), 4u);
  EXPECT_EQ(cat.params[0][0].name, "amount");
  EXPECT_EQ(cat.params[0][0].value, "1");
  EXPECT_EQ(cat.params[0][0].options, (std::vector<std::string>{"min", "0"}));
  EXPECT_EQ(cat.params[0][3].name, "center");
  EXPECT_EQ(cat.params[0][3].value, "[\".5*width\" 0]");
  EXPECT_TRUE(cat.params[2].empty());
  EXPECT_TRUE(cat.filePopups.empty());
  // Popups that the data files fill, by kind.
  ASSERT_TRUE(vz_parse_definitions({"(def_effect FilmEffect (Source) neg_film = 1 (neg_film_names) print_film = 1 "
                                    "(print_film_names) dest=Source)",
                                    "(def_effect Glare (Source) type = 0 (glare_names) dest=Source)",
                                    "(def_effect LensFlare (Background) lens = 0 (lens_flare_names) dest=Source)"},
                                   &cat));
  EXPECT_EQ(cat.filePopups, (std::map<std::string, int>{{"negFilm", 2}, {"printFilm", 3}, {"type", 1}, {"lens", 0}}));
  EXPECT_FALSE(vz_parse_definitions({"not a definition"}, &cat));
}

namespace {

// Records its variadic arguments: n, the images, then n - images texts.
std::vector<std::string> seen;
NRiIPlug *two_inputs(int n, ...) {
  va_list ap;
  va_start(ap, n);
  seen.clear();
  seen.push_back(std::to_string(n));
  // Nothing in the argument list marks where images end, so this function and its caller must
  // agree on two; a mismatch would read pointers as the wrong type.
  for (int i = 0; i < 2; i++) seen.push_back(va_arg(ap, NRiIPlug *) ? "image" : "null");
  for (int i = 2; i < n; i++) seen.push_back(va_arg(ap, const char *));
  va_end(ap);
  return nullptr;
}

}  // namespace

TEST(VzModule, CallPassesImagesThenTexts) {
  NRiIPlug img("Out");
  std::vector<std::string> texts = {"2.03", "Glow"};
  // With the first two, this makes 302 texts, so the count passed is 2 + 302 = 304, far more
  // arguments than registers hold.
  for (int i = 0; i < 300; i++) texts.push_back(std::to_string(i));
  vz_call_entry(two_inputs, {&img, nullptr}, texts);
  ASSERT_EQ(seen.size(), 1u + 2u + 302u);
  EXPECT_EQ(seen[0], "304");
  EXPECT_EQ(seen[1], "image");
  EXPECT_EQ(seen[2], "null");
  EXPECT_EQ(seen[3], "2.03");
  EXPECT_EQ(seen[4], "Glow");
  // The last text arriving intact shows that none before it was dropped or shifted.
  EXPECT_EQ(seen.back(), "299");
}
