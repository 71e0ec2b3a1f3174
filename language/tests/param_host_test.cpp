// Writing parameter values out through the visible plugs and reading them
// back from the holder plugs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "language/param.h"
#include "language/tests/param_testutil.h"
#include "runtime/testing/testing.h"

using paramtest::copy;
using paramtest::ScopedParamContext;
using vztest::ErrorCapture;
using vztest::ScratchConfigDir;

namespace {

// The in-memory plug answers every getter whatever its host type.
TEST(MemoryPlugTest, ConversionsBetweenTypes) {
  // What is lost depends on the type of the plug. A float plug keeps 2.75 and cuts towards zero
  // just for get_int, so -2.75 reads as -2. An int plug cuts when the value is set, so get_float
  // gives back 2. A string plug keeps text and parses it on reading.
  struct Case {
    int type;
    float set;
    float as_float;
    int as_int;
    const char *as_string;
  } cases[] = {
      {PLUG_TYPE_FLOAT, 2.75f, 2.75f, 2, "2.75"},
      {PLUG_TYPE_FLOAT, -2.75f, -2.75f, -2, "-2.75"},
      {PLUG_TYPE_INT, 2.75f, 2.0f, 2, "2"},
      {PLUG_TYPE_STRING, 1.5f, 1.5f, 1, "1.5"},
      {PLUG_TYPE_FLOAT, NAN, NAN, INT32_MIN, "nan"},
  };
  for (const Case &c : cases) {
    MemoryPlug plug(c.type);
    EXPECT_EQ(plug.plug_type(), c.type);
    plug.set_float(c.set);
    // NaN is not equal to itself, so EXPECT_EQ would fail even for the right answer.
    if (std::isnan(c.as_float)) {
      EXPECT_TRUE(std::isnan(plug.get_float()));
    } else {
      EXPECT_EQ(plug.get_float(), c.as_float) << c.type << " " << c.set;
    }
    if (!std::isnan(c.as_float)) {
      // The plug holds one value for all frames, so the time asked for makes no difference.
      EXPECT_EQ(plug.get_float_at(12.0f), c.as_float);
    }
    EXPECT_EQ(plug.get_int(), c.as_int) << c.type << " " << c.set;
    EXPECT_EQ(plug.get_string(), c.as_string) << c.type << " " << c.set;
  }
  MemoryPlug text(PLUG_TYPE_STRING);
  text.set_string("Neg B");
  EXPECT_EQ(text.get_string(), "Neg B");
  // Text that does not start with a number reads as 0.
  EXPECT_EQ(text.get_int(), 0);
  text.set_int(7);
  EXPECT_EQ(text.get_string(), "7");
  text.set_expression("GetDefaultAspect()");
  EXPECT_EQ(text.expression(), "GetDefaultAspect()");
  EXPECT_EQ(text.get_string(), "7") << "an expression is only recorded";
  // set_string and set_int are counted, set_expression is not. Tests below rely on this count to
  // prove that a plug was left alone.
  EXPECT_EQ(text.n_sets(), 2);
}

// Fixture for both directions of travel. param_set_values writes into p->values and the visible
// plugs in set_plugs, and param_get_from_buttons reads the holder plugs in plugs back into
// p->values. The two plug sets are separate objects, so writing one does not change the other.
class ParamHost : public ::testing::Test {
 protected:
  // The parameters are plain pointers and must be freed by hand. The destructor body runs before
  // the members are destroyed, so the plugs still exist while the parameters that point to them
  // go.
  ~ParamHost() override {
    for (Param *p : params_) param_free(p);
  }
  // A parameter with visible and holder plugs of the given host type on
  // every channel, range [min, max].
  Param *make(int type, const char *name, int n_channels, float min, float max,
              int plug_type = PLUG_TYPE_FLOAT) {
    Param *p = param_new(type, copy(name));
    p->n_channels = static_cast<uint8_t>(n_channels);
    p->min = min;
    p->max = max;
    for (int i = 0; i < n_channels; i++) {
      visible_.emplace_back(new MemoryPlug(plug_type));
      holder_.emplace_back(new MemoryPlug(plug_type));
      // The parameter gets a bare pointer while the fixture keeps ownership. A vector that grows
      // moves its unique_ptrs but not the plugs, so earlier pointers stay good.
      p->set_plugs[i] = visible_.back().get();
      p->plugs[i] = holder_.back().get();
    }
    params_.push_back(p);
    return p;
  }
  // The cast relies on make() having put a MemoryPlug there. A test that sets a plug pointer to
  // null must not ask for that channel.
  MemoryPlug *visible(const Param *p, int i) { return static_cast<MemoryPlug *>(p->set_plugs[i]); }
  MemoryPlug *holder(const Param *p, int i) { return static_cast<MemoryPlug *>(p->plugs[i]); }

  ScratchConfigDir config_;
  ErrorCapture errors_;
  std::vector<Param *> params_;
  std::vector<std::unique_ptr<MemoryPlug>> visible_, holder_;
};

// A colour is written as a whole or not at all. Out-of-range components are clamped, not refused,
// and the plug receives the clamped value.
TEST_F(ParamHost, ColourTakesExactlyItsThreeChannels) {
  Param *p = make(PARAM_TYPE_COLOR, "tint", 3, 0, 1);
  const float rgb[3] = {0.25f, 1.5f, -0.5f};
  EXPECT_EQ(param_set_values(p, 0, 3, rgb, 0), 1);
  EXPECT_EQ(p->values[0], 0.25f);
  EXPECT_EQ(p->values[1], 1.0f) << "clamped to max";
  EXPECT_EQ(p->values[2], 0.0f) << "clamped to min";
  EXPECT_EQ(visible(p, 1)->get_float(), 1.0f);
  EXPECT_EQ(errors_.count(), 0u);

  struct Case {
    int first, n;
    // The count is cut to the channels left before it is checked, and the message shows the cut
    // count: first 1 with n 3 is reported as 2, and first 3 with n 1 as 0.
    const char *message;
  } cases[] = {
      {0, 1, "Trying to set 1 channels of color tint starting with 0\n"},
      {1, 3, "Trying to set 2 channels of color tint starting with 1\n"},
      {0, 2, "Trying to set 2 channels of color tint starting with 0\n"},
      {3, 1, "Trying to set 0 channels of color tint starting with 3\n"},
  };
  const float other[3] = {0.9f, 0.9f, 0.9f};
  for (const Case &c : cases) {
    errors_.clear();
    EXPECT_EQ(param_set_values(p, c.first, c.n, other, 0), 0);
    EXPECT_EQ(errors_.records(), (std::vector<vztest::ErrorRecord>{{8, c.message}}));
    EXPECT_EQ(p->values[0], 0.25f) << "nothing changes";
    EXPECT_EQ(visible(p, 0)->get_float(), 0.25f);
  }
}

// Refusals differ in how loud they are: a button or a first channel past the end returns 0 without
// a message, while a negative first channel is also reported at level 8.
TEST_F(ParamHost, ButtonsAndChannelsOutsideTheRecordAreRefused) {
  Param *button = make(PARAM_TYPE_BUTTON, "Set Hold Level", 1, 0, 1);
  float one = 1.0f;
  EXPECT_EQ(param_set_values(button, 0, 1, &one, 0), 0);
  EXPECT_EQ(visible(button, 0)->n_sets(), 0);

  Param *p = make(PARAM_TYPE_FLOAT, "center", 2, -10, 10);
  EXPECT_EQ(param_set_values(p, 3, 1, &one, 0), 0);
  EXPECT_EQ(param_set_values(p, 2, 1, &one, 0), 0) << "first == n_channels is refused";
  EXPECT_EQ(errors_.count(), 0u);
  EXPECT_EQ(param_set_values(p, -1, 1, &one, 0), 0);
  EXPECT_TRUE(errors_.has(8, "param_set_values(center): first channel -1 out of range"));
  EXPECT_EQ(visible(p, 0)->n_sets() + visible(p, 1)->n_sets(), 0);

  // The count is clipped to the channels there are.
  const float four[4] = {1, 2, 3, 4};
  // Starting at channel 1 of 2 leaves room for one value. The input is read from its own start, so
  // channel 1 gets four[0], which is 1, and not four[1].
  EXPECT_EQ(param_set_values(p, 1, 4, four, 0), 1);
  EXPECT_EQ(p->values[1], 1.0f);
  EXPECT_EQ(p->values[2], 0.0f);
  EXPECT_EQ(p->values[3], 0.0f);
  EXPECT_EQ(visible(p, 0)->n_sets(), 0);
}

TEST_F(ParamHost, ClampsRoundsAndMakesBooleans) {
  // Halves round upwards, not away from zero: 2.5 becomes 3 but -2.5 becomes -2, and -2.51 becomes
  // -3. A boolean is 1 for anything above 0, and -3 ends as 0. In the last row, adding 0.5 to
  // 8388609 in float would already round to 8388610.
  struct Case {
    int type;
    float min, max, in;
    float stored;
  } cases[] = {
      {PARAM_TYPE_INT, 0, 10, 2.5f, 3},      {PARAM_TYPE_INT, 0, 10, 2.49f, 2},
      {PARAM_TYPE_INT, -10, 10, -2.5f, -2},  {PARAM_TYPE_INT, -10, 10, -2.51f, -3},
      {PARAM_TYPE_INT, 0, 10, 11, 10},       {PARAM_TYPE_INT, 1, 10, -5, 1},
      {PARAM_TYPE_FLOAT, 0, 1, 0.3f, 0.3f},  {PARAM_TYPE_FLOAT, 0, 1, 7, 1},
      {PARAM_TYPE_FLOAT, -1, 1, -7, -1},     {PARAM_TYPE_BOOLEAN, 0, 1, 0.3f, 1},
      {PARAM_TYPE_BOOLEAN, 0, 1, 0, 0},      {PARAM_TYPE_BOOLEAN, 0, 1, -3, 0},
      {PARAM_TYPE_POPUP, 0, 4, 2.6f, 3},
      // rounding in double keeps odd integers beyond 2^23 exact
      {PARAM_TYPE_INT, 0, 1e8f, 8388609.0f, 8388609.0f},
  };
  for (const Case &c : cases) {
    Param *p = make(c.type, "v", 1, c.min, c.max);
    p->group_flags = PARAM_RADIO;  // a radio popup's plug holds the number
    EXPECT_EQ(param_set_value(p, 0, c.in, 0), 1);
    EXPECT_EQ(p->values[0], c.stored) << "type " << c.type << " in " << c.in;
    EXPECT_EQ(visible(p, 0)->get_float(), c.stored) << "type " << c.type << " in " << c.in;
  }
}

TEST_F(ParamHost, RefusesValuesThatAreNotFinite) {
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    Param *p = make(PARAM_TYPE_FLOAT, "v", 2, -10, 10);
    p->values[0] = 0.25f;
    p->values[1] = 0.5f;
    // The good value comes first on purpose. values[0] staying at 0.25 shows that all values are
    // checked before the first one is written.
    const float v[2] = {1, bad};
    EXPECT_EQ(param_set_values(p, 0, 2, v, 0), 0) << bad;
    EXPECT_EQ(p->values[0], 0.25f) << bad;  // nothing is written
    EXPECT_EQ(p->values[1], 0.5f) << bad;
    // The other route in, with parameter units, must refuse them as well.
    EXPECT_EQ(param_set_value(p, 0, bad, PARAM_SET_PARAM_UNITS), 0) << bad;
  }
}

TEST_F(ParamHost, StringPopupPlugsGetTheItemName) {
  // Two channels with the items "a b" and "c": entries 0-2 and 3-5.
  Param *p = make(PARAM_TYPE_POPUP, "mode", 2, 0, 1, PLUG_TYPE_STRING);
  p->n_state_names = 2;
  const char *items[] = {"a b", "c", nullptr, "x", "y", nullptr};
  for (int i = 0; i < 6; i++) p->state_names[i] = copy(items[i]);
  // 1.2 rounds to item 1 of channel 0, which is entry 1, "c". Item 0 of channel 1 is entry 1 * (2
  // + 1) + 0 = 3, "x".
  const float v[2] = {1.2f, 0.0f};
  EXPECT_EQ(param_set_values(p, 0, 2, v, 0), 1);
  EXPECT_EQ(visible(p, 0)->get_string(), "c");
  EXPECT_EQ(visible(p, 1)->get_string(), "x");
  EXPECT_EQ(p->values[0], 1.0f);
  EXPECT_EQ(p->values[1], 0.0f);

  // A range beyond the items: the value is kept, the plug is left alone.
  p->max = 5.0f;
  EXPECT_EQ(param_set_value(p, 1, 4.0f, 0), 1);
  EXPECT_EQ(p->values[1], 4.0f);
  EXPECT_EQ(visible(p, 1)->get_string(), "x");
  EXPECT_EQ(errors_.records(),
            (std::vector<vztest::ErrorRecord>{{7, "param_set_values(mode): popup has no item 4"}}));
}

TEST_F(ParamHost, ThreeChannelPopupNeverReadsPastItsNames) {
  Param *p = make(PARAM_TYPE_POPUP, "modes", 3, 0, 5, PLUG_TYPE_STRING);
  // Six items on three channels would need 21 entries; the table holds 20.
  p->n_state_names = 6;
  // Each entry is named after its own index, so the text in the plug tells which entry was read.
  for (int i = 0; i < MAX_STATE_NAMES; i++) p->state_names[i] = copy(("s" + std::to_string(i)).c_str());
  EXPECT_EQ(param_set_value(p, 2, 5.0f, 0), 1);  // entry 7 * 2 + 5 = 19
  EXPECT_EQ(visible(p, 2)->get_string(), "s19");
  EXPECT_EQ(param_set_value(p, 2, 6.0f, 0), 1);  // clamped to 5
  // With max at 5 the value 6 was clamped and went through quietly. Raising max lets it reach the
  // lookup, where it would be entry 14 + 6 = 20, one past the table.
  p->max = 6.0f;
  EXPECT_EQ(param_set_value(p, 2, 6.0f, 0), 1);  // entry 20 does not exist
  EXPECT_EQ(visible(p, 2)->get_string(), "s19");
  EXPECT_TRUE(errors_.has(7, "param_set_values(modes): popup has no item 6"));

  holder(p, 2)->set_string("s15");  // entry 15 is item 1 of channel 2
  param_get_from_buttons(p);
  EXPECT_EQ(p->values[2], 1.0f);
}

// For these popups the names come from a registered source, not from state_names, which stays
// unfilled here. Lookup works both ways: number to name when writing, name to number when reading.
TEST_F(ParamHost, DataFilePopupsUseTheLoadedNames) {
  struct Films {
    static int count() { return 3; }
    static const char *name(int i) {
      static const char *const names[] = {"Neg A", "Neg B", "Neg C"};
      return names[i];
    }
  };
  fromfile_popup_source source{nullptr, Films::count, Films::name};
  // The source is a local variable, so it has to be unregistered before the test returns, as the
  // last line does.
  set_fromfile_popup_source(2, &source);
  Param *p = make(PARAM_TYPE_POPUP, "film", 1, 0, 2, PLUG_TYPE_STRING);
  p->popup_flags = PARAM_POPUP_FROM_FILE | PARAM_POPUP_NEG_FILMS;
  EXPECT_EQ(param_set_value(p, 0, 1.0f, 0), 1);
  EXPECT_EQ(visible(p, 0)->get_string(), "Neg B");

  holder(p, 0)->set_string("Neg C");
  param_get_from_buttons(p);
  EXPECT_EQ(p->values[0], 2.0f);
  holder(p, 0)->set_string("Neg D");
  param_get_from_buttons(p);
  // An unknown name gives item 0 and does not keep the 2 read before it.
  EXPECT_EQ(p->values[0], 0.0f);

  // The source has items 0 to 2, so 3 passes the wider range but has no name, and the plug keeps
  // "Neg B" from the first write.
  p->max = 9.0f;
  EXPECT_EQ(param_set_value(p, 0, 3.0f, 0), 1);
  EXPECT_EQ(visible(p, 0)->get_string(), "Neg B");
  EXPECT_TRUE(errors_.has(7, "param_set_values(film): popup has no item 3"));
  set_fromfile_popup_source(2, nullptr);
}

// In parameter units (PARAM_SET_PARAM_UNITS) a normalised position reaches
// the plugs as pixels of the render; without it the value is taken as pixels
// and stored normalised.
TEST_F(ParamHost, ScreenModeConversions) {
  ScopedParamContext ctx;
  ctx.frame(720, 486);
  Param *p = make(PARAM_TYPE_FLOAT, "center", 2, -1000000, 1000000);
  // Mode 4 puts 0 at the centre of the frame, so on 720 by 486 the plugs get 360 and 243.
  p->mode_flags = 4;
  const float centre[2] = {0.0f, 0.0f};
  EXPECT_EQ(param_set_values(p, 0, 2, centre, PARAM_SET_PARAM_UNITS), 1);
  EXPECT_EQ(visible(p, 0)->get_float(), 360.0f);
  EXPECT_EQ(visible(p, 1)->get_float(), 243.0f);
  EXPECT_EQ(p->values[0], 0.0f);
  EXPECT_EQ(p->values[1], 0.0f);

  const float corner[2] = {720.0f, 486.0f};
  EXPECT_EQ(param_set_values(p, 0, 2, corner, 0), 1);
  EXPECT_EQ(visible(p, 0)->get_float(), 720.0f);
  EXPECT_EQ(p->values[0], 1.0f);
  // Both axes are divided by half the width, which keeps the picture's proportions: x is (720 -
  // 360) / 360 = 1, but y is (486 - 243) / 360 = 0.675.
  EXPECT_FLOAT_EQ(p->values[1], 243.0f * (2.0f / 720.0f));

  // Clamping happens in screen units.
  p->max = 600.0f;
  EXPECT_EQ(param_set_values(p, 0, 1, centre + 0, PARAM_SET_PARAM_UNITS), 1);
  EXPECT_EQ(param_set_value(p, 0, 1.0f, PARAM_SET_PARAM_UNITS), 1);
  EXPECT_EQ(visible(p, 0)->get_float(), 600.0f);
  EXPECT_FLOAT_EQ(p->values[0], 240.0f / 360.0f);
}

// Mode 3 and non-float parameters store the plug's value; the other modes
// store the normalised form with the render's pixel scales.
TEST_F(ParamHost, WhichParametersStoreTheScreenForm) {
  ScopedParamContext ctx;
  ctx.frame(720, 486);
  // With a scale of 0.5 the value 100 becomes 50 in mode 1, and mode 2 then takes off the 360 of
  // the half width, giving -310. Mode 7 gives 100 / 360 with no centre taken off. The int stores
  // 100 even in mode 1.
  ctx.context.x_pixel_scale = 0.5;
  ctx.context.y_pixel_scale = 0.5;
  struct Case {
    int type, mode;
    float stored;
  } cases[] = {
      {PARAM_TYPE_FLOAT, 0, 100}, {PARAM_TYPE_FLOAT, 1, 50},  {PARAM_TYPE_FLOAT, 2, -310},
      {PARAM_TYPE_FLOAT, 3, 100}, {PARAM_TYPE_INT, 1, 100},   {PARAM_TYPE_FLOAT, 7, 100.0f / 360.0f},
  };
  for (const Case &c : cases) {
    Param *p = make(c.type, "offset", 2, -1000000, 1000000);
    p->mode_flags = static_cast<uint8_t>(c.mode);
    EXPECT_EQ(param_set_value(p, 0, 100.0f, 0), 1);
    EXPECT_FLOAT_EQ(p->values[0], c.stored) << "type " << c.type << " mode " << c.mode;
    // Whatever form is stored, the plug keeps the pixels that were passed in.
    EXPECT_EQ(visible(p, 0)->get_float(), 100.0f);
  }
}

TEST_F(ParamHost, OtherModeBitsChangeNothing) {
  Param *a = make(PARAM_TYPE_FLOAT, "a", 1, 0, 10);
  Param *b = make(PARAM_TYPE_FLOAT, "b", 1, 0, 10);
  EXPECT_EQ(param_set_value(a, 0, 3.0f, 0), 1);
  // PARAM_SET_PARAM_UNITS is masked out because it is the one bit that changes the meaning of the
  // value.
  EXPECT_EQ(param_set_value(b, 0, 3.0f, 0xFFFFFFFFu & ~PARAM_SET_PARAM_UNITS), 1);
  EXPECT_EQ(a->values[0], b->values[0]);
}

TEST_F(ParamHost, GetFromButtonsByType) {
  ScopedParamContext ctx;
  ctx.frame(720, 486);
  // Reading clamps most types into the range, and a NaN ends at max, here 0.5. A colour is not
  // clamped on the way in, so 1.5 stays, although param_set_values would cut it to 1. In mode 4
  // the pixel 540 becomes (540 - 360) / 360 = 0.5.
  struct Case {
    int type, plug_type, mode;
    float min, max;
    const char *plug_text;
    float expected;
  } cases[] = {
      {PARAM_TYPE_FLOAT, PLUG_TYPE_FLOAT, 0, 0, 1, "0.25", 0.25f},
      {PARAM_TYPE_FLOAT, PLUG_TYPE_FLOAT, 0, 0, 1, "3", 1},
      {PARAM_TYPE_FLOAT, PLUG_TYPE_FLOAT, 0, 0.5f, 1, "nan", 0.5f},
      {PARAM_TYPE_FLOAT, PLUG_TYPE_FLOAT, 4, -1000, 1000, "540", 0.5f},
      {PARAM_TYPE_FLOAT, PLUG_TYPE_FLOAT, 3, -1000, 1000, "540", 540},
      {PARAM_TYPE_INT, PLUG_TYPE_INT, 0, 0, 10, "7", 7},
      {PARAM_TYPE_INT, PLUG_TYPE_INT, 0, 0, 10, "70", 10},
      {PARAM_TYPE_BOOLEAN, PLUG_TYPE_INT, 0, 0, 1, "5", 1},
      {PARAM_TYPE_COLOR, PLUG_TYPE_FLOAT, 0, 0, 1, "1.5", 1.5f},
      {PARAM_TYPE_BUTTON, PLUG_TYPE_INT, 0, 0, 1, "1", 42},
  };
  for (const Case &c : cases) {
    Param *p = make(c.type, "v", 1, c.min, c.max, c.plug_type);
    p->mode_flags = static_cast<uint8_t>(c.mode);
    // A marker that no converted case expects, so the button row can prove that its value was not
    // touched.
    p->values[0] = 42.0f;
    holder(p, 0)->set_string(c.plug_text);
    EXPECT_EQ(param_get_from_buttons(p), 1);
    EXPECT_FLOAT_EQ(p->values[0], c.expected) << "type " << c.type << " plug " << c.plug_text;
  }
}

// A radio popup holds the item number in its plug, and 9 is clamped to the last item. The other
// kind holds text that is looked up among the names.
TEST_F(ParamHost, GetFromButtonsPopups) {
  Param *radio = make(PARAM_TYPE_POPUP, "radio", 1, 0, 2, PLUG_TYPE_INT);
  radio->group_flags = PARAM_RADIO;
  holder(radio, 0)->set_int(2);
  param_get_from_buttons(radio);
  EXPECT_EQ(radio->values[0], 2.0f);
  holder(radio, 0)->set_int(9);
  param_get_from_buttons(radio);
  EXPECT_EQ(radio->values[0], 2.0f);

  Param *names = make(PARAM_TYPE_POPUP, "names", 1, 1, 2, PLUG_TYPE_STRING);
  names->n_state_names = 3;
  const char *items[] = {"zero", "one", "two"};
  for (int i = 0; i < 3; i++) names->state_names[i] = copy(items[i]);
  holder(names, 0)->set_string("two");
  param_get_from_buttons(names);
  EXPECT_EQ(names->values[0], 2.0f);
  // Not among the items: 0, clamped into the range.
  holder(names, 0)->set_string("Two");
  param_get_from_buttons(names);
  EXPECT_EQ(names->values[0], 1.0f);
}

// A null plug pointer means that there is nothing to read or write for that channel. Reading skips
// it and leaves 4 in place, while writing still stores into values. A parameter with no channels
// counts as success.
TEST_F(ParamHost, ChannelsWithoutPlugsKeepTheirValues) {
  Param *p = make(PARAM_TYPE_FLOAT, "pair", 2, 0, 10);
  p->plugs[1] = nullptr;
  p->set_plugs[1] = nullptr;
  p->values[1] = 4.0f;
  holder(p, 0)->set_float(3.0f);
  EXPECT_EQ(param_get_from_buttons(p), 1);
  EXPECT_EQ(p->values[0], 3.0f);
  EXPECT_EQ(p->values[1], 4.0f);
  const float v[2] = {1.0f, 2.0f};
  EXPECT_EQ(param_set_values(p, 0, 2, v, 0), 1);
  EXPECT_EQ(p->values[1], 2.0f) << "the value is stored without a plug";

  Param *empty = make(PARAM_TYPE_FLOAT, "none", 0, 0, 1);
  EXPECT_EQ(param_get_from_buttons(empty), 1);
}

}  // namespace
