// The genotype and node records: creation zeroed, field order of a node, the
// flag values other parts test bits against, and the input-variable names.
#include "language/genotype.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "language/nodestore.h"

namespace {

// Checks the genotype and node records as data. Tests that need a genotype get it from
// new_genotype, look at or change its fields directly and hand it back to free_genotype, so they
// share no state. The remaining tests use no genotype: they pin the order of the node fields, the
// numeric values of the flag constants and the names belonging to variable indices. Code that
// relies on these numbers or positions would break silently if they moved, and here the change
// shows up as a failure.
TEST(GenotypeRecord, NewGenotypeIsZeroed) {
  genotype *g = new_genotype();
  EXPECT_EQ(g->name, "");
  for (const std::string &s : g->input_names) EXPECT_EQ(s, "");
  EXPECT_EQ(g->n_nodes, 0);
  EXPECT_EQ(g->node_capacity, 0);
  // Without a capacity argument no node array exists at all, so a null pointer goes together with
  // capacity 0.
  EXPECT_EQ(g->nodes, nullptr);
  EXPECT_EQ(g->n_params, 0);
  for (Param *p : g->params) EXPECT_EQ(p, nullptr);
  for (const page &p : g->pages) EXPECT_EQ(p.name, nullptr);
  for (const group &gr : g->groups) {
    EXPECT_EQ(gr.name, nullptr);
    EXPECT_EQ(gr.enclosing, nullptr);
  }
  EXPECT_EQ(g->rgba_mode, 0);
  EXPECT_EQ(g->copy_alpha_z_input, 0);
  // The OR is zero only if all three flag words are zero, so one check covers them.
  EXPECT_EQ(g->flags | g->effect_flags | g->more_flags, 0);
  EXPECT_EQ(g->n_widget_slots, 0);
  EXPECT_EQ(g->widget_slots, nullptr);
  EXPECT_EQ(g->effect_popup_name, nullptr);
  EXPECT_EQ(g->pixel_aspect_param, 0);
  free_genotype(g);
}

TEST(GenotypeRecord, NewGenotypeWithNodeSlots) {
  genotype *g = new_genotype(GENOTYPE_INITIAL_NODES);
  EXPECT_EQ(g->node_capacity, 12);
  // Capacity and use are separate: the 12 slots are allocated and initialised, but none counts as
  // a node yet.
  EXPECT_EQ(g->n_nodes, 0);
  ASSERT_NE(g->nodes, nullptr);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(g->nodes[i].type, NODE_UNSET);
    EXPECT_EQ(g->nodes[i].name, nullptr);
    EXPECT_EQ(g->nodes[i].arg_number, 0);
    // A new node's line pointers lead into its own value array. They are addresses, so a plain
    // copy of a node to another place would still point at the old one's values and needs them set
    // again.
    for (int e = 0; e < 4; e++) EXPECT_EQ(g->nodes[i].line[e], &g->nodes[i].value[e]);
  }
  // Growth starts from the 12 slots: room for 12, not for 13.
  g->n_nodes = 1;
  // The second argument is how many more nodes are wanted. 1 used + 11 = 12 fits exactly, so
  // nothing changes and the result is 0.
  EXPECT_EQ(maybe_grow_genotype_node_array(g, 11), 0);
  // 1 + 12 = 13 exceeds 12, so the array grows and the result is 1. The new capacity of 25 is more
  // than the 13 asked for.
  EXPECT_EQ(maybe_grow_genotype_node_array(g, 12), 1);
  EXPECT_EQ(g->node_capacity, 25);
  free_genotype(g);
}

TEST(GenotypeRecord, NamesHoldAnyLength) {
  genotype *g = new_genotype();
  // Genotype and input names are std::string and have no length limit, unlike the function names
  // in the table, which end at 31 characters.
  g->name = std::string(5000, 'n');
  g->input_names[3] = std::string(5000, 'i');
  EXPECT_EQ(g->name.size(), 5000u);
  free_genotype(g);
}

TEST(GenotypeRecord, NodeFieldsAreInTheirDocumentedOrder) {
  // List the fields in declaration order. Only the order is checked, not the exact offsets, so
  // padding or a field added in between does not fail the test.
  const std::vector<size_t> offsets = {
      offsetof(node, name),         offsetof(node, type),        offsetof(node, elnum),
      offsetof(node, var_index),    offsetof(node, arg_number),  offsetof(node, n_value_args),
      offsetof(node, value),        offsetof(node, line),        offsetof(node, arg_lines),
      offsetof(node, arg_values),   offsetof(node, image_pos),   offsetof(node, fun_info),
      offsetof(node, fun_ptr),      offsetof(node, line_fun),    offsetof(node, image_fun),
      offsetof(node, bg_pixel),     offsetof(node, args),        offsetof(node, arg_index),
      offsetof(node, flags),        offsetof(node, image_count), offsetof(node, image_index),
      offsetof(node, next_image_index), offsetof(node, preserve), offsetof(node, refcount),
      offsetof(node, pass_arg),     offsetof(node, if_kind),     offsetof(node, if_index),
      offsetof(node, if_mask),      offsetof(node, visited),     offsetof(node, images),
      offsetof(node, expr_vars),    offsetof(node, misc_ptr),    offsetof(node, array_index),
      offsetof(node, param_index),  offsetof(node, need_rect),
  };
  // Each offset must be strictly greater than the one before. The printed i is the index of the
  // later field of the pair.
  for (size_t i = 1; i < offsets.size(); i++) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
}

TEST(GenotypeRecord, FieldSizes) {
  node n{};
  EXPECT_EQ(sizeof n.value, 16u);
  // Dividing by the element size gives the array length. It would come out wrong if the member
  // turned from an array into a pointer.
  EXPECT_EQ(sizeof n.arg_index / sizeof n.arg_index[0], (size_t)MAX_ARG_NUMBER);
  EXPECT_EQ(sizeof n.images / sizeof n.images[0], (size_t)MAX_NODE_IMAGE_COUNT);
  genotype *g = new_genotype();
  EXPECT_EQ(sizeof g->params / sizeof g->params[0], 90u);
  EXPECT_EQ(sizeof g->pages / sizeof g->pages[0], 7u);
  EXPECT_EQ(sizeof g->groups / sizeof g->groups[0], 21u);
  free_genotype(g);
}

// Shares its name with a struct in the function table tests. Both sit in unnamed namespaces, which
// keeps them separate types when the tests are linked together.
struct FlagCase {
  unsigned value;
  unsigned expected;
};

TEST(GenotypeRecord, FlagBits) {
  // The bit families reuse the same values: 0x01 is NODE_ENABLED, GENOTYPE_PAGE_AFTER,
  // EFFECT_LUMA_ALPHA_OK and MORE_NEEDS_BG_PIXEL. A bit therefore has meaning only together with
  // its own flag word, and the compiler does not notice a mix-up. The last rows are plain numbers;
  // NODE_UNSET must be 0 because zeroed nodes are expected to have that type.
  const FlagCase cases[] = {
      {NODE_ENABLED, 0x01},
      {NODE_ENABLE_SKIP_PIXELS_P, 0x02},
      {NODE_CONSTANT_P, 0x04},
      {NODE_COMPILE_CONSTANT_P, 0x08},
      {NODE_TIME_VARIES_P, 0x10},
      {NODE_TIME_VARIED_P, 0x20},
      {NODE_IMAGES_VALID, 0x40},
      {GENOTYPE_PAGE_AFTER, 0x01},
      {GENOTYPE_MORE_SOURCE_AREA_NEEDED_P, 0x02},
      {GENOTYPE_NEED_OTHER_FRAMES_P, 0x04},
      {GENOTYPE_GET_PREV_DEST_P, 0x08},
      {GENOTYPE_TIME_VARY_P, 0x10},
      {GENOTYPE_SHARE_ALL, 0x20},
      {GENOTYPE_WONT_MAKE_COLORS_ILLEGAL, 0x40},
      {GENOTYPE_RENDERS_EVERYWHERE, 0x80},
      {EFFECT_LUMA_ALPHA_OK, 0x01},
      {EFFECT_SELECT_WITH_RADIO, 0x02},
      {EFFECT_SELECT_WITH_YES_NO, 0x04},
      {EFFECT_MASK_COLOR, 0x08},
      {EFFECT_MASK_RGBA, 0x10},
      {EFFECT_GENERATES_COLOR, 0x20},
      {EFFECT_GENERATES_ALPHA, 0x40},
      {EFFECT_SOURCE_ALPHA_AFFECTS_RGB, 0x80},
      {MORE_NEEDS_BG_PIXEL, 0x01},
      {MORE_COMBINES_2_INPUTS, 0x02},
      {MORE_COMBINES_2_CONSTANT_INPUTS, 0x04},
      {MORE_ALPHA_FOLLOWS_RGBA_MODE, 0x08},
      {MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P, 0x10},
      {MORE_INPUT_USED_MASK_VALID, 0x20},
      {MORE_WIDGETS_GATHERED, 0x40},
      {RGBA_OK, 1},
      {RGBA_DEFAULT, 2},
      {SET_ALPHA_TO_ONE, 3},
      {(unsigned)NODE_UNSET, 0},
      {(unsigned)NODE_CONSTANT, 1},
      {(unsigned)NODE_FUNCTION, 2},
      {(unsigned)NODE_INPUT, 4},
      {(unsigned)NODE_OUTPUT, 5},
  };
  // The cases carry no names, so the row number is what identifies a failing constant.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(cases[i].value, cases[i].expected) << "row " << i;
}

TEST(GenotypeRecord, InputVariableNames) {
  // The position is the variable index, so "_image" is index 3. Inserting a name in the middle
  // would renumber those after it.
  const char *const expected[] = {"x", "y", "xy", "_image", "_image2", "_image3", "_image4"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(var_index_name(i), expected[i]);
  // Indices just outside 0 to 6 give null on both sides, so callers have to check before using the
  // result as a string.
  EXPECT_EQ(var_index_name(-1), nullptr);
  EXPECT_EQ(var_index_name(7), nullptr);
}

}  // namespace
