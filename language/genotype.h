// The genotype (one compiled effect definition) and its node records. The
// definition reader creates and fills a genotype, the compile passes bind its
// function nodes to kernels and give nodes their images, and the evaluator
// reads the tree and writes the nodes' evaluation fields.
//
// Principles shared by these records:
// - A genotype owns its node array, its parameters, the names of its nodes,
//   pages and groups, its effect-popup name and its widget slots. It is made
//   by new_genotype and released whole by free_genotype (nodestore.h); every
//   block it owns comes from the checked allocator.
// - Nodes live in one array, addressed by index. Index 0 is the root (the
//   node assigned to `dest`) and is never an argument, so an argument index
//   of 0 means "not set". After reading, every argument has a larger index
//   than its user, shared arguments share one index, and unreachable slots
//   are cleared to all-zero and stay in the array.
// - A node is plain data: node arrays are copied and moved bytewise, after
//   which update_genotype_arg_ptrs re-derives the pointers from the indices.
// - Names read from user text are kept as std::string in the genotype; the
//   reader checks them against the limits below with its own messages.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "language/funinfo.h"
#include "runtime/types.h"

struct Param;  // a user-visible setting of an effect (language/param.h)
struct rect;   // a need-rect, x0 x1 y0 y1 and an empty flag (evaluator)

// --- Limits -------------------------------------------------------------

constexpr int MAX_NODE_IMAGE_COUNT = 12;    // image planes per node
constexpr int MAX_GENOTYPE_PARAMS = 90;     // parameters per genotype
constexpr int MAX_GENOTYPE_PAGES = 7;       // parameter pages per genotype
constexpr int MAX_PARAM_GROUP_NUMBER = 21;  // parameter groups per genotype
constexpr int MAX_GENOTYPE_INPUTS = 4;      // image inputs per definition
constexpr int MAX_GENOTYPE_NAME_LEN = 31;   // the reader keeps this much of an effect name
constexpr int MAX_INPUT_NAME_LEN = 11;      // longer input names are refused by the reader
constexpr int GENOTYPE_INITIAL_NODES = 12;  // node slots of a new genotype
constexpr int GENOTYPE_SPARE_NODES = 12;    // slots added beyond a growth request
// Node indices are int16 (arg_index, array_index), so an array never holds
// more nodes than this; maybe_grow_genotype_node_array refuses to pass it.
constexpr int MAX_GENOTYPE_NODES = 32767;
// Recursive walks over a node tree stop at this depth with a report; a tree
// that deep is not one the reader can build from a sound definition. The
// reader and the walks take a few hundred bytes of stack a level, so a tree
// at the limit fits a host thread of 512 KB with room to spare.
constexpr int MAX_NODE_TREE_DEPTH = 256;

// --- Nodes --------------------------------------------------------------

// Node types (field type).
constexpr int8_t NODE_UNSET = 0;     // reading: unresolved name or alias; after: cleared slot
constexpr int8_t NODE_CONSTANT = 1;  // number, vector or quoted string
constexpr int8_t NODE_FUNCTION = 2;  // a call of a node function
constexpr int8_t NODE_INPUT = 4;     // an input variable, by var_index
constexpr int8_t NODE_OUTPUT = 5;    // "Output", counted as a constant

// Input variables (field var_index). Above VAR_XY: source images 1 to 4.
constexpr int8_t VAR_X = 0;
constexpr int8_t VAR_Y = 1;
constexpr int8_t VAR_XY = 2;
constexpr int8_t VAR_IMAGE1 = 3;
constexpr int8_t VAR_IMAGE2 = 4;
constexpr int8_t VAR_IMAGE3 = 5;
constexpr int8_t VAR_IMAGE4 = 6;

// Bits of node flags.
constexpr uint8_t NODE_ENABLED = 0x01;                // takes part in the current render
constexpr uint8_t NODE_ENABLE_SKIP_PIXELS_P = 0x02;   // may be evaluated over the crop rect only
constexpr uint8_t NODE_CONSTANT_P = 0x04;             // value known without evaluation
constexpr uint8_t NODE_COMPILE_CONSTANT_P = 0x08;     // constant_p as the compile pass set it
constexpr uint8_t NODE_TIME_VARIES_P = 0x10;          // may differ from the previous render
constexpr uint8_t NODE_TIME_VARIED_P = 0x20;          // time_varies_p as the compile-time run set it
constexpr uint8_t NODE_IMAGES_VALID = 0x40;           // the planes hold the current value

// One node of a genotype's expression tree.
struct node {
  char *name;            // owned; variable/parameter name, "_" + function name, input or "Output"
  int8_t type;           // NODE_UNSET .. NODE_OUTPUT
  int8_t elnum;          // element count of the value, 1 to 4
  int8_t var_index;      // input variable 0 to 6 (NODE_INPUT only)
  int8_t arg_number;     // number of arguments, at most MAX_ARG_NUMBER
  int8_t n_value_args;   // leading arguments whose values matter
  int32_t value[4];      // the value in fix; constants padded by pad_constant_node_values
  int32_t *line[4];      // output line per element; &value[e] until the evaluator gives lines
  int32_t **arg_lines[MAX_ARG_NUMBER];  // argument j: address of its node's line array
  int32_t *arg_values[MAX_ARG_NUMBER];  // argument j: address of its node's value
  int32_t image_pos;     // read position in the node's planes while lines are filled
  struct fun_info *fun_info;  // the node function (NODE_FUNCTION)
  node_line_fun fun_ptr;      // what the pixel loop calls: line_fun or a plane reader
  node_line_fun line_fun;     // kernel of the bound element-count combination
  node_line_fun image_fun;    // kernel of an image function, else null
  fix_v4 bg_pixel;            // value outside the data of the inputs
  node *args[MAX_ARG_NUMBER];           // argument nodes
  int16_t arg_index[MAX_ARG_NUMBER];    // argument node indices; above 0 when set
  uint8_t flags;              // NODE_ENABLED ...
  int8_t image_count;         // planes owned, at most MAX_NODE_IMAGE_COUNT
  int8_t image_index;         // first plane's index in its temp-image pool
  int8_t next_image_index;    // pool index just after the node's planes
  int8_t preserve;            // non-zero: planes come from the preserved pool
  int8_t refcount;            // distinct evaluation passes that read the value
  int8_t pass_arg;            // argument passed through unchanged, or -1
  int8_t if_kind;             // -1, or the else-argument index of a numbered if
  int8_t if_index;            // number of a numbered if, 0 to 19
  int16_t if_mask;            // bits over the numbered ifs, for image sharing
  int16_t visited;            // scratch mark of tree walks
  int16_t *images[MAX_NODE_IMAGE_COUNT];  // image planes
  void *expr_vars;            // per-worker input-variable lines during a scanline run
  void *misc_ptr;             // per-node kernel cache
  int16_t array_index;        // reading: index an alias stands for; after: own index
  int32_t param_index;        // 1 + index in params; 0 when not a parameter
  struct rect *need_rect;     // owned; region of the value its consumers need
};
static_assert(std::is_trivially_copyable_v<node>, "node arrays are copied bytewise");

// --- Pages, groups and widget slots -------------------------------------

// One parameter page or column of the user interface.
struct page {
  char *name;       // owned; title, " " for a plain column, "" for a _top column or filler
  int16_t vspace;   // vertical parameter spacing when the page was made
  int16_t hspace;   // horizontal parameter spacing when the page was made
  uint8_t flags;    // 0x01: a filler page
};

// One parameter group.
struct group {
  char *name;        // owned
  int32_t index;     // its own position in groups
  group *enclosing;  // the group open when it started, or null; not owned
};

// One slot of the overlay widgets. The genotype owns the array and the
// parameter each slot holds; the overlay widgets keep the rest of their
// record elsewhere.
struct widget_slot {
  Param *enable_param;  // owned "Show %s" parameter, or null
};

// --- The genotype -------------------------------------------------------

// Bits of genotype flags.
constexpr uint8_t GENOTYPE_PAGE_AFTER = 0x01;                  // a page or column follows a parameter
constexpr uint8_t GENOTYPE_MORE_SOURCE_AREA_NEEDED_P = 0x02;   // a node has a need-rect function
constexpr uint8_t GENOTYPE_NEED_OTHER_FRAMES_P = 0x04;         // a function needs other frames
constexpr uint8_t GENOTYPE_GET_PREV_DEST_P = 0x08;             // a function reads the previous output
constexpr uint8_t GENOTYPE_TIME_VARY_P = 0x10;                 // a function varies with time
constexpr uint8_t GENOTYPE_SHARE_ALL = 0x20;
constexpr uint8_t GENOTYPE_WONT_MAKE_COLORS_ILLEGAL = 0x40;
constexpr uint8_t GENOTYPE_RENDERS_EVERYWHERE = 0x80;

// Bits of effect_flags.
constexpr uint8_t EFFECT_LUMA_ALPHA_OK = 0x01;
constexpr uint8_t EFFECT_SELECT_WITH_RADIO = 0x02;
constexpr uint8_t EFFECT_SELECT_WITH_YES_NO = 0x04;  // with 0x02
constexpr uint8_t EFFECT_MASK_COLOR = 0x08;
constexpr uint8_t EFFECT_MASK_RGBA = 0x10;           // with 0x08
constexpr uint8_t EFFECT_GENERATES_COLOR = 0x20;
constexpr uint8_t EFFECT_GENERATES_ALPHA = 0x40;
constexpr uint8_t EFFECT_SOURCE_ALPHA_AFFECTS_RGB = 0x80;

// Bits of more_flags.
constexpr uint8_t MORE_NEEDS_BG_PIXEL = 0x01;
constexpr uint8_t MORE_COMBINES_2_INPUTS = 0x02;
constexpr uint8_t MORE_COMBINES_2_CONSTANT_INPUTS = 0x04;  // with 0x02
constexpr uint8_t MORE_ALPHA_FOLLOWS_RGBA_MODE = 0x08;     // set per render by the host adapter
constexpr uint8_t MORE_INPUTS_MORE_SOURCE_AREA_NEEDED_P = 0x10;
constexpr uint8_t MORE_INPUT_USED_MASK_VALID = 0x20;
constexpr uint8_t MORE_WIDGETS_GATHERED = 0x40;

// rgba_mode values.
constexpr uint8_t RGBA_OK = 1;            // the effect computes alpha
constexpr uint8_t RGBA_DEFAULT = 2;       // alpha from the effect's alpha source
constexpr uint8_t SET_ALPHA_TO_ONE = 3;   // opaque

// One compiled effect definition.
struct genotype {
  std::string name;                              // effect name, "_" as blanks; messages print it
  std::string input_names[MAX_GENOTYPE_INPUTS];  // image inputs 1 to 4; "" for an unused slot
  int32_t n_nodes;                   // node slots in use, cleared ones included
  int32_t node_capacity;             // allocated slots
  node *nodes;                       // the node array, owned
  int32_t n_params;                  // parameters, at most MAX_GENOTYPE_PARAMS
  Param *params[MAX_GENOTYPE_PARAMS];  // in order of creation, owned
  int32_t max_image_index;           // ordinary temp-image planes used
  int32_t max_shared_image_index;    // preserved temp-image planes used
  int32_t n_pages;                   // at most MAX_GENOTYPE_PAGES
  page pages[MAX_GENOTYPE_PAGES];
  int32_t n_groups;                  // at most MAX_PARAM_GROUP_NUMBER
  group groups[MAX_PARAM_GROUP_NUMBER];
  uint8_t rgba_mode;                 // RGBA_OK, RGBA_DEFAULT or SET_ALPHA_TO_ONE
  uint8_t rgba_ok_for_input;         // bit i: input i accepts rgba
  int8_t copy_alpha_z_input;         // input whose alpha and depth reach the output
  uint8_t flags;                     // GENOTYPE_PAGE_AFTER ...
  uint8_t effect_flags;              // EFFECT_LUMA_ALPHA_OK ...
  uint8_t more_flags;                // MORE_NEEDS_BG_PIXEL ...
  int8_t n_inputs;                   // names in the input list
  uint8_t input_used_mask;           // cached "input i is used"; valid with MORE_INPUT_USED_MASK_VALID
  int8_t bound_input_elnums[MAX_GENOTYPE_INPUTS];  // input element counts the kernels were bound with
  int8_t bound_default_image_elnum;  // default image element count they were bound with
  int32_t n_widget_slots;            // entries of widget_slots
  widget_slot *widget_slots;         // owned, with the parameter of each slot
  char *effect_popup_name;           // owned label of the effect selector, or null
  int16_t pixel_aspect_param;        // 1 + index of "pixel_aspect"/"pixel_aspect2", or 0
};

// A zeroed genotype (empty names) from the checked allocator, with
// node_slots zeroed node slots (node_capacity; n_nodes stays 0) whose lines
// point at their values. The reader asks for GENOTYPE_INITIAL_NODES.
genotype *new_genotype(int node_slots = 0);
// The lower-case spelling of an input variable ("x", "y", "xy", "_image",
// "_image2", "_image3", "_image4"); null outside 0..6.
const char *var_index_name(int var_index);
