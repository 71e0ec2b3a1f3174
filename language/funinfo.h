// The node-function table: one fun_info record per built-in function of the
// effect language (blur, interp, +, ...), with its arguments, its element-count
// combinations and the kernel of each, its flags and its node callbacks.
//
// The table is filled once at start-up by def_all_node_funs (the catalogue in
// nodefuns/) through the definition operations below, and is read-only after.
// All definition operations except def_node_fun act on current_fun_info, the
// entry that the last def_node_fun call created. A broken definition is
// reported at level 8 and aborts (abort_to_top_level_cxx(1)); the catalogue as
// shipped triggers none of the checks.
#pragma once

#include <cstdint>

struct node;  // one node of a genotype's expression tree (language/genotype.h)

// A kernel: computes the node's element lines (or, for an image function, the
// node's image planes) from its arguments' lines over n_pixels values.
typedef void (*node_line_fun)(node *n);
// Writes the node's background pixel into the node's value, reading the
// arguments' values, which already hold their own background pixels.
typedef void (*background_pixel_fun)(node *n);
// Returns the index of the argument that may stand in for the node, or -1.
typedef int32_t (*pass_arg_fun)(node *n);
// Grows the need rects of the node's arguments from the node's own need rect.
typedef void (*need_rect_fun)(node *n);

constexpr int MAX_FUN_NUMBER = 186;      // table entries; the catalogue defines 185
constexpr int MAX_FUN_NAME_LEN = 32;     // name buffer, NUL included
constexpr int MAX_ARG_NUMBER = 13;       // arguments per function
constexpr int MAX_ARG_TYPE_COMBOS = 22;  // element-count combinations per function

// A combination word (combo): 2 bits per element count minus 1. Bits 0-1 hold
// the result's count, bits 2k+2 and 2k+3 argument k's (k = 0..12), bits 28-31
// are 0. The catalogue writes a combination as the argument counts in order,
// ">" and the result count: 31>3 is argument 0 with 3 elements, argument 1
// with 1 and a 3-element result; a 0-argument function's only one is >1..>3.
struct fun_info {
  char name[MAX_FUN_NAME_LEN];  // as the language spells it ("if>_coerce", "*+")
  int32_t arg_number;           // 0..MAX_ARG_NUMBER
  int16_t category;             // function class; 0x10, 0x20, 0x1000 change behaviour
  uint8_t image_fun_p;          // 1: the kernel fills whole image planes of the node
  int8_t image_arg_index;       // image functions: argument a constant node copies, or -1
  uint8_t images_per_elnum;     // image functions: planes per output element
  uint8_t extra_images;         // image functions: planes on top of those
  uint8_t min_images;           // image functions: least plane count (0 throughout)
  int32_t arg_type_combo_number;                     // 0..MAX_ARG_TYPE_COMBOS
  uint32_t arg_type_combos[MAX_ARG_TYPE_COMBOS];     // combination words, definition order
  int32_t arg_restrictions[MAX_ARG_NUMBER];          // per argument: 0, 16, 32 or 64
  const char *arg_names[MAX_ARG_NUMBER];             // for reference and messages
  node_line_fun combo_funs[MAX_ARG_TYPE_COMBOS];     // kernel of each combination

  // Flags; each is set by the def_ operation named after it (see funinfo.cpp).
  unsigned never_constant_p : 1;       // never folded, even with constant arguments
  unsigned time_vary_p : 1;            // value changes from frame to frame
  unsigned has_need_rect_fun : 1;      // reads its arguments beyond its own region
  unsigned need_other_frames_p : 1;    // reads its clip argument at other frames
  unsigned use_timewarp_p : 1;         // time-warps a clip (informational)
  unsigned get_prev_dest_p : 1;        // its planes are the previous frame's output
  unsigned never_cache_p : 1;          // node counts as changed between renders
  unsigned need_long_image : 1;        // its image operation uses the long image (informational)
  unsigned need_mipmap : 1;            // never shares its image argument's planes
  unsigned need_mipmap_toplevel : 1;   // samples the mipmap top level (informational)
  unsigned ignore_last_arg_value : 1;  // last argument gives only an element count

  ::need_rect_fun need_rect_fun;                // null: default need-rect rule
  ::background_pixel_fun background_pixel_fun;  // null: default background rule
  ::pass_arg_fun pass_arg_fun;                  // null: never passes an argument through
};

// The table. Zeroed at start; a function's index is its definition position.
extern fun_info fun_infos[MAX_FUN_NUMBER];
extern int32_t n_fun_infos;           // defined entries, 0..MAX_FUN_NUMBER
extern fun_info *current_fun_info;    // target of the definition operations

// Combination access. i is the combination, k the argument; counts are 1..4.
// The setters only OR bits in, so a word must be 0 before its first field is set.
int get_arg_type_combo_return_elnum(const fun_info *fi, int i);
int get_arg_type_combo_arg_elnum(const fun_info *fi, int i, int k);
void set_arg_type_combo_return_elnum(fun_info *fi, int i, int elnum);
void set_arg_type_combo_arg_elnum(fun_info *fi, int i, int k, int elnum);

// Zeroes every entry and sets n_fun_infos to 0.
void clear_fun_info_array();
// Builds the whole catalogue (nodefuns/): clears the table, then runs the
// eleven group definers in order.
void def_all_node_funs();

// Starts entry n_fun_infos and makes it current; does not clear it.
void def_node_fun(const char *name, int arg_number, int category);
// Reports and aborts unless there is a current entry with n arguments.
void check_fun_arg_number(int n);

// A 0-argument function's only combination: >ret.
void def_0arg_fun(int ret, node_line_fun f);
// Appends one combination a0 a1 ... >ret bound to kernel f.
void def_1arg_types(int a0, int ret, node_line_fun f);
void def_2arg_types(int a0, int a1, int ret, node_line_fun f);
void def_3arg_types(int a0, int a1, int a2, int ret, node_line_fun f);
void def_4arg_types(int a0, int a1, int a2, int a3, int ret, node_line_fun f);
void def_5arg_types(int a0, int a1, int a2, int a3, int a4, int ret, node_line_fun f);
void def_6arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int ret, node_line_fun f);
void def_7arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int ret,
                    node_line_fun f);
void def_8arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int ret,
                    node_line_fun f);
void def_9arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                    int ret, node_line_fun f);
void def_10arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                     int a9, int ret, node_line_fun f);
void def_11arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                     int a9, int a10, int ret, node_line_fun f);
void def_12arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                     int a9, int a10, int a11, int ret, node_line_fun f);
void def_13arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                     int a9, int a10, int a11, int a12, int ret, node_line_fun f);

// 1>1, 2>2, 3>3, 4>4, all with kernel f; names argument 0 "value".
void def_standard_1arg_types(node_line_fun f);
// 11>1, 22>2, 21>2, 12>2, 33>3, 31>3, 13>3, 44>4, 41>4, 14>4, 34>4, 43>4 in
// this order, the i-th bound to the i-th kernel.
void def_standard_2arg_types(node_line_fun f11, node_line_fun f22, node_line_fun f21,
                             node_line_fun f12, node_line_fun f33, node_line_fun f31,
                             node_line_fun f13, node_line_fun f44, node_line_fun f41,
                             node_line_fun f14, node_line_fun f34, node_line_fun f43);

// Argument names; the strings are kept, not copied.
void def_1arg_names(const char *n0);
void def_2arg_names(const char *n0, const char *n1);
void def_3arg_names(const char *n0, const char *n1, const char *n2);
void def_4arg_names(const char *n0, const char *n1, const char *n2, const char *n3);
void def_5arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4);
void def_6arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4, const char *n5);
void def_7arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4, const char *n5, const char *n6);
void def_8arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4, const char *n5, const char *n6, const char *n7);
void def_9arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4, const char *n5, const char *n6, const char *n7,
                    const char *n8);
void def_10arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                     const char *n4, const char *n5, const char *n6, const char *n7,
                     const char *n8, const char *n9);
void def_11arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                     const char *n4, const char *n5, const char *n6, const char *n7,
                     const char *n8, const char *n9, const char *n10);
void def_12arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                     const char *n4, const char *n5, const char *n6, const char *n7,
                     const char *n8, const char *n9, const char *n10, const char *n11);
void def_13arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                     const char *n4, const char *n5, const char *n6, const char *n7,
                     const char *n8, const char *n9, const char *n10, const char *n11,
                     const char *n12);

// Restriction codes, ORed by the compiler above the element-count bits 0-3.
void def_1arg_restrictions(int r0);
void def_2arg_restrictions(int r0, int r1);
void def_3arg_restrictions(int r0, int r1, int r2);
void def_4arg_restrictions(int r0, int r1, int r2, int r3);
void def_5arg_restrictions(int r0, int r1, int r2, int r3, int r4);
void def_6arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5);
void def_7arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6);
void def_8arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7);
void def_9arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7,
                           int r8);
void def_10arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7,
                            int r8, int r9);
void def_11arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7,
                            int r8, int r9, int r10);
void def_12arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7,
                            int r8, int r9, int r10, int r11);
void def_13arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7,
                            int r8, int r9, int r10, int r11, int r12);

// Marks an image function: sets image_fun_p, the three fields, min_images 0.
void def_image_info(int image_arg_index, int images_per_elnum, int extra_images);
void def_need_rect_fun(need_rect_fun f);  // also sets has_need_rect_fun
void def_background_pixel_fun(background_pixel_fun f);
void def_pass_arg_fun(pass_arg_fun f);
void def_never_constant_p();
void def_time_vary_p();          // time_vary_p and never_cache_p
void def_never_cache_p();
void def_need_other_frames_p();
void def_use_timewarp_p();       // need_other_frames_p, use_timewarp_p, need_long_image
void def_get_prev_dest();        // get_prev_dest_p
void def_need_long_image();
void def_need_mipmap();
void def_need_mipmap_toplevel();  // need_mipmap and need_mipmap_toplevel
void def_ignore_last_arg_value();
