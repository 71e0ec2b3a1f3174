// Vector building, element access and statistics, luminance and alpha
// extraction, the coercions between element counts, and vector maths. Table
// entries 51 to 84. Where no conversion is needed a combination binds copy_x,
// which copies the first elnum elements of argument 0.
#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

// Fills the entries that build vectors, pick or summarise their elements, convert between element
// counts and do vector maths. An entry works by its list of combinations: the element counts of
// the arguments select a kernel and fix the result's count, and one kernel may serve several
// counts. Where a to_vect_type or coerce_to argument is present, it takes part in that choice
// through its count while def_ignore_last_arg_value marks its value as unused. The def_ calls
// after a def_node_fun belong to that entry, and the order of the entries sets their table
// indices.
void def_vector_funs() {
  def_node_fun("monochrome", 1, 0x4);
  def_1arg_names("color");
  def_1arg_types(1, 1, copy_x);
  // With a result of one element, copy_x takes the first element of the pair and leaves the second
  // behind.
  def_1arg_types(2, 1, copy_x);
  def_1arg_types(3, 1, monochrome_3);
  def_1arg_types(4, 1, monochrome_3);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("monochrome_a", 1, 0x4);
  def_1arg_names("color");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 2, copy_x);
  def_1arg_types(3, 1, monochrome_3);
  // Two and four elements both end as a pair here, where monochrome reduces every count to one.
  def_1arg_types(4, 2, monochrome_a_4);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("v2", 2, 0x1);
  def_2arg_names("x", "y");
  def_2arg_types(1, 1, 2, v2_11);

  def_node_fun("v3", 3, 0x1);
  def_3arg_names("red", "green", "blue");
  def_3arg_types(1, 1, 1, 3, v3_111);

  def_node_fun("v4", 4, 0x1);
  def_4arg_names("red", "green", "blue", "alpha");
  def_4arg_types(1, 1, 1, 1, 4, v4_1111);

  def_node_fun("element_of", 2, 0x1);
  def_2arg_names("vector", "element_n");
  // A one-element vector has a single element to pick, so it is copied and element_n is not looked
  // at.
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(2, 1, 1, element_of_2x);
  // The result has as many elements as element_n, not as the vector: with a two-element vector and
  // a three-element element_n, the combination 23>3 gives three picks.
  def_2arg_types(2, 2, 2, element_of_2x);
  def_2arg_types(2, 3, 3, element_of_2x);
  def_2arg_types(2, 4, 4, element_of_2x);
  def_2arg_types(3, 1, 1, element_of_3x);
  def_2arg_types(3, 2, 2, element_of_3x);
  def_2arg_types(3, 3, 3, element_of_3x);
  def_2arg_types(3, 4, 4, element_of_3x);
  def_2arg_types(4, 1, 1, element_of_4x);
  def_2arg_types(4, 2, 2, element_of_4x);
  def_2arg_types(4, 3, 3, element_of_4x);
  def_2arg_types(4, 4, 4, element_of_4x);
  def_pass_arg_fun(element_pass_arg_fun);

  def_node_fun("v3_to_v4", 2, 0x1);
  def_2arg_names("v3", "alpha");
  def_2arg_types(3, 1, 4, v3_to_v4_x1);
  def_2arg_types(3, 3, 4, v3_to_v4_x1);
  // A vector that already has four elements is accepted too, and goes through the same kernel as
  // three elements and grey, with the alpha argument supplied separately.
  def_2arg_types(4, 1, 4, v3_to_v4_x1);
  def_2arg_types(4, 3, 4, v3_to_v4_x1);
  def_2arg_types(1, 1, 4, v3_to_v4_x1);
  def_2arg_types(1, 3, 4, v3_to_v4_x1);

  // to_vect_type (and coerce_to below) only gives the result's element count.
  def_node_fun("v3_to_v4_if4", 3, 0x1);
  def_3arg_names("v3", "alpha", "to_vect_type");
  def_3arg_types(3, 1, 4, 4, v3_to_v4_x1);
  def_3arg_types(4, 1, 4, 4, v3_to_v4_x1);
  def_3arg_types(1, 1, 4, 4, v3_to_v4_x1);
  // When the target has three elements the alpha argument is dropped: a colour is copied as it is,
  // and the next combination widens a grey to three.
  def_3arg_types(3, 1, 3, 3, copy_x);
  def_3arg_types(1, 1, 3, 3, coerce_up_13);
  // A one-element target does not reduce a colour, so 311 gives 3 and not 1.
  def_3arg_types(3, 1, 1, 3, copy_x);
  def_3arg_types(1, 1, 1, 1, copy_x);
  // A two-element target pairs the grey value with the alpha, using the kernel of v2.
  def_3arg_types(1, 1, 2, 2, v2_11);
  def_ignore_last_arg_value();
  def_pass_arg_fun(v3_to_v4_if4_pass_arg_fun);

  def_node_fun("v3_to_v4_if4_a", 3, 0x1);
  def_3arg_names("v3", "alpha", "to_vect_type");
  def_3arg_types(3, 1, 4, 4, v3_to_v4_x1);
  def_3arg_types(4, 1, 4, 4, v3_to_v4_x1);
  def_3arg_types(1, 1, 4, 4, v3_to_v4_x1);
  def_3arg_types(3, 1, 3, 3, copy_x);
  def_3arg_types(1, 1, 3, 3, coerce_up_13);
  def_3arg_types(3, 1, 1, 3, copy_x);
  // This is the one combination that differs from v3_to_v4_if4: for grey, alpha and target all of
  // one element, the second argument is returned instead of the first. The entry therefore has its
  // own pass-through rule, and the two rules must not be swapped.
  def_3arg_types(1, 1, 1, 1, copy_2nd_arg_xx);
  def_3arg_types(1, 1, 2, 2, v2_11);
  def_ignore_last_arg_value();
  def_pass_arg_fun(v3_to_v4_if4_a_pass_args_fun);

  def_node_fun("alpha_from_rgb_max_v4", 2, 0x1);
  def_2arg_names("rgb", "scale");
  def_2arg_restrictions(0, 16);
  // The result has four elements for each input count, whereas alpha_from_rgb_max below lets
  // coerce_to choose.
  def_2arg_types(1, 1, 4, alpha_from_rgb_max_11);
  def_2arg_types(3, 1, 4, alpha_from_rgb_max_31);
  def_2arg_types(4, 1, 4, alpha_from_rgb_max_31);

  def_node_fun("alpha_from_rgb_max", 3, 0x1);
  def_3arg_names("rgb", "scale", "coerce_to");
  def_3arg_restrictions(0, 16, 0);
  def_3arg_types(1, 1, 4, 4, alpha_from_rgb_max_11);
  def_3arg_types(3, 1, 4, 4, alpha_from_rgb_max_31);
  def_3arg_types(4, 1, 4, 4, alpha_from_rgb_max_31);
  // With a target of three or one elements no alpha is made, so the scale goes unused and the six
  // combinations from here on just bring the colour to three elements.
  def_3arg_types(1, 1, 3, 3, coerce_up_13);
  def_3arg_types(3, 1, 3, 3, copy_x);
  def_3arg_types(4, 1, 3, 3, v4_to_v3_4);
  // A one-element target gives three elements, even for a grey input: 111 gives 3, unlike
  // v3_to_v4_if4, where 111 stays 1.
  def_3arg_types(1, 1, 1, 3, coerce_up_13);
  def_3arg_types(3, 1, 1, 3, copy_x);
  def_3arg_types(4, 1, 1, 3, v4_to_v3_4);
  def_ignore_last_arg_value();
  def_pass_arg_fun(v3_to_v4_if4_pass_arg_fun);

  def_node_fun("coerce_to_v3", 1, 0x1);
  def_1arg_names("v");
  def_1arg_types(1, 3, coerce_up_13);
  def_1arg_types(2, 3, coerce_up_23);
  def_1arg_types(3, 3, copy_x);
  def_1arg_types(4, 3, v4_to_v3_4);
  def_pass_arg_fun(coerce_pass_arg_fun);

  // Never reduces: a 4-element value stays 4 elements.
  def_node_fun("coerce_up_to_v3", 1, 0x1);
  def_1arg_names("v");
  def_1arg_types(1, 3, coerce_up_13);
  def_1arg_types(2, 3, coerce_up_23);
  def_1arg_types(3, 3, copy_x);
  def_1arg_types(4, 4, copy_x);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("coerce_to_v4", 1, 0x1);
  def_1arg_names("v");
  // There is no combination for a two-element value here, while coerce_up covers it with 24>4.
  def_1arg_types(1, 4, coerce_up_14);
  def_1arg_types(3, 4, coerce_up_34);
  def_1arg_types(4, 4, copy_x);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("coerce_up", 2, 0x1);
  def_2arg_names("vector", "to_vect_type");
  def_2arg_types(1, 2, 2, coerce_up_12);
  def_2arg_types(1, 3, 3, coerce_up_13);
  def_2arg_types(1, 4, 4, coerce_up_14);
  def_2arg_types(3, 4, 4, coerce_up_34);
  def_2arg_types(1, 1, 1, copy_x);
  // A target narrower than the vector leaves the vector whole: 21 gives 2 and 43 gives 4. The
  // result's count is the larger of the two counts in every combination listed.
  def_2arg_types(2, 1, 2, copy_x);
  def_2arg_types(2, 2, 2, copy_x);
  def_2arg_types(3, 1, 3, copy_x);
  def_2arg_types(3, 3, 3, copy_x);
  def_2arg_types(4, 1, 4, copy_x);
  def_2arg_types(4, 3, 4, copy_x);
  def_2arg_types(4, 4, 4, copy_x);
  def_2arg_types(2, 3, 3, coerce_up_23);
  def_2arg_types(2, 4, 4, coerce_up_24);
  def_ignore_last_arg_value();
  def_pass_arg_fun(coerce_pass_arg_fun);

  // As coerce_up, but a grey value coerced up gets an opaque alpha.
  def_node_fun("coerce_up_a1", 2, 0x1);
  def_2arg_names("vector", "to_vect_type");
  // Only the targets with an alpha element, two and four, need the _a1 kernels for a grey value. A
  // target of three has no alpha, so it shares coerce_up_13.
  def_2arg_types(1, 2, 2, coerce_up_a1_12);
  def_2arg_types(1, 4, 4, coerce_up_a1_14);
  def_2arg_types(1, 3, 3, coerce_up_13);
  def_2arg_types(3, 4, 4, coerce_up_34);
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(2, 1, 2, copy_x);
  def_2arg_types(2, 2, 2, copy_x);
  def_2arg_types(3, 1, 3, copy_x);
  def_2arg_types(3, 3, 3, copy_x);
  def_2arg_types(4, 1, 4, copy_x);
  def_2arg_types(4, 3, 4, copy_x);
  def_2arg_types(4, 4, 4, copy_x);
  def_2arg_types(2, 3, 3, coerce_up_23);
  def_2arg_types(2, 4, 4, coerce_up_24);
  def_ignore_last_arg_value();
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("coerce_to", 2, 0x1);
  def_2arg_names("vector", "to_vect_type");
  def_2arg_types(4, 4, 4, copy_x);
  def_2arg_types(3, 4, 4, coerce_up_34);
  def_2arg_types(1, 4, 4, coerce_up_14);
  // Unlike coerce_up this entry can also reduce: 43 gives 3 by copying the first three elements,
  // and 21 gives 1 by copying the first. There is no reduction from three or four elements to one.
  def_2arg_types(4, 3, 3, copy_x);
  def_2arg_types(3, 3, 3, copy_x);
  def_2arg_types(1, 3, 3, coerce_up_13);
  def_2arg_types(1, 2, 2, coerce_up_12);
  def_2arg_types(1, 1, 1, copy_x);
  def_2arg_types(2, 1, 1, copy_x);
  def_ignore_last_arg_value();
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("coerce_to_alpha", 1, 0x1);
  def_1arg_names("v");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 1, copy_2_to_1);
  def_1arg_types(3, 1, copy_2_to_1);
  def_1arg_types(4, 1, coerce_to_alpha_4);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("get_alpha", 1, 0x1);
  def_1arg_names("v");
  // Counts one and three hold no alpha element, so they use set_one_x instead of reading the
  // input. The result for a grey value is thus not the value itself, and unlike coerce_to_alpha
  // this entry installs no pass-through rule.
  def_1arg_types(1, 1, set_one_x);
  def_1arg_types(2, 1, copy_2_to_1);
  def_1arg_types(3, 1, set_one_x);
  def_1arg_types(4, 1, coerce_to_alpha_4);

  def_node_fun("get_alpha_or_luma", 1, 0x1);
  def_1arg_names("v");
  def_1arg_types(1, 1, set_one_x);
  def_1arg_types(2, 1, copy_2_to_1);
  // The only combination that differs from get_alpha: a colour without alpha gives its luminance.
  // A grey value still goes to set_one_x.
  def_1arg_types(3, 1, monochrome_3);
  def_1arg_types(4, 1, coerce_to_alpha_4);

  def_node_fun("remove_alpha", 1, 0x1);
  def_1arg_names("v");
  def_1arg_types(1, 1, copy_x);
  // The alpha is the last element of a pair or a four-element colour, so copying one element fewer
  // than the input removes it: 2 gives 1 and 4 gives 3.
  def_1arg_types(2, 1, copy_x);
  def_1arg_types(3, 3, copy_x);
  def_1arg_types(4, 3, copy_x);
  def_pass_arg_fun(coerce_pass_arg_fun);

  def_node_fun("mag_squared", 1, 0x4);
  def_1arg_names("vector");
  def_1arg_types(2, 1, mag_squared_2);
  def_1arg_types(3, 1, mag_squared_3);

  def_node_fun("mag", 1, 0x4);
  def_1arg_names("vector");
  def_1arg_types(2, 1, mag_2);
  def_1arg_types(3, 1, mag_3);

  def_node_fun("normalize", 1, 0x4);
  def_1arg_names("vector");
  def_1arg_types(2, 2, normalize_2);
  def_1arg_types(3, 3, normalize_3);

  def_node_fun("screen_to_norm", 1, 0x4);
  def_1arg_names("vector");
  def_1arg_restrictions(16);
  def_1arg_types(2, 2, screen_to_norm_2);

  def_node_fun("screen_to_norm_scale", 1, 0x4);
  def_1arg_names("vector");
  def_1arg_restrictions(16);
  // A single number is accepted as well as a pair, while screen_to_norm takes pairs only.
  def_1arg_types(1, 1, screen_to_norm_scale_1);
  def_1arg_types(2, 2, screen_to_norm_scale_2);

  def_node_fun("dot", 2, 0x4);
  def_2arg_names("vector1", "vector2");
  def_2arg_types(2, 2, 1, dot_22);
  def_2arg_types(3, 3, 1, dot_33);
  def_2arg_types(4, 4, 1, dot_44);
  // A grey value may stand on either side of a three-element vector. The two orders have separate
  // kernels because the wider argument changes place.
  def_2arg_types(1, 3, 1, dot_13);
  def_2arg_types(3, 1, 1, dot_31);
  def_pass_arg_fun(vmult_pass_arg_fun);

  def_node_fun("cross", 2, 0x4);
  def_2arg_names("vector1", "vector2");
  // Two-element vectors give a single number, three-element vectors give a vector, so the result's
  // count depends on the combination.
  def_2arg_types(2, 2, 1, cross_22);
  def_2arg_types(3, 3, 3, cross_33);
  def_pass_arg_fun(vmult_pass_arg_fun);

  def_node_fun("dist_squared", 2, 0x4);
  def_2arg_names("arg1", "arg2");
  def_2arg_types(1, 1, 1, dist_squared_11);
  def_2arg_types(2, 2, 1, dist_squared_22);
  def_2arg_types(3, 3, 1, dist_squared_33);

  def_node_fun("dist", 2, 0x4);
  def_2arg_names("arg1", "arg2");
  def_2arg_types(1, 1, 1, dist_11);
  def_2arg_types(2, 2, 1, dist_22);
  def_2arg_types(3, 3, 1, dist_33);

  def_node_fun("max_element", 1, 0x1);
  def_1arg_names("vector");
  // The largest element of a single number is that number, so it is copied. min_element and
  // ave_element do the same.
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 1, max_element_2);
  def_1arg_types(3, 1, max_element_3);
  def_1arg_types(4, 1, max_element_4);
  def_pass_arg_fun(element_pass_arg_fun);

  def_node_fun("min_element", 1, 0x1);
  def_1arg_names("vector");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 1, min_element_2);
  def_1arg_types(3, 1, min_element_3);
  def_1arg_types(4, 1, min_element_4);
  def_pass_arg_fun(element_pass_arg_fun);

  def_node_fun("ave_element", 1, 0x1);
  def_1arg_names("vector");
  def_1arg_types(1, 1, copy_x);
  def_1arg_types(2, 1, ave_element_2);
  def_1arg_types(3, 1, ave_element_3);
  def_1arg_types(4, 1, ave_element_4);
  def_pass_arg_fun(element_pass_arg_fun);

  def_node_fun("direction", 2, 0x4);
  def_2arg_names("vector", "offset");
  def_2arg_restrictions(0, 16);
  // A pair is reduced to one number, with the offset as a second, one-element argument.
  def_2arg_types(2, 1, 1, direction_21);
}
