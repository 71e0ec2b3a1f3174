// Scanline evaluation. The entry flattens the point-wise tree into
// eval_nodes_array on the main thread, checks what the workers will rely on,
// then runs forked_eval_node_array_loop on every worker. A worker works out
// the box, the expression variables the array reads and its node copies,
// evaluates pieces of lines as it takes them until none are left, and
// releases everything it made on every way out (an abort included).
//
// Coordinates of the x and y lines are kept with 24 fraction bits while they
// accumulate and shifted to fix per sample; that arithmetic wraps on purpose
// and is done in unsigned 32 bits.
#include "evaluator/pixel_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "evaluator/converter_hooks.h"
#include "evaluator/image_eval.h"
#include "evaluator/line_facts.h"
#include "evaluator/prev_frame.h"
#include "evaluator/raster.h"
#include "evaluator/render_context.h"
#include "evaluator/rows.h"
#include "evaluator/setup.h"
#include "evaluator/temp_images.h"
#include "language/bind.h"
#include "language/elnum_ctx.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/user_abort.h"
#include "nodefuns/kernel_decls.h"
#include "runtime/abort.h"
#include "runtime/debug.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/luts.h"
#include "runtime/memory.h"
#include "runtime/runner.h"

node *pixel_loop_root = nullptr;
pixel_loop_out_fun pixel_loop_out = nullptr;
int32_t pixel_loop_cache_flag = 0;
int32_t rendering_to_dest_p = 0;
int32_t crop_to_render_rect_p = 0;
int32_t evaluating_mipmap_p = 0;
uint8_t *dest_buffer = nullptr;

int32_t warp_relative_p = 0;
int32_t full_res_render_factor = 1;
double full_res_pixel_scale = 1.0;
int32_t full_res_raster_width = 0;
int32_t full_res_raster_x0 = 0;
int32_t full_res_raster_y0 = 0;

node *eval_nodes_array[MAX_EVAL_NODES];
int32_t n_eval_nodes = 0;
node *eval_nodes_array_root = nullptr;
int32_t eval_nodes_array_cache_flag = 0;

void forget_eval_nodes_array() { eval_nodes_array_root = nullptr; }

// The function category whose kernels keep a per-node noise cache.
constexpr int16_t NOISE_CATEGORY = 0x1000;
// Abort polling interval of the line loop, in lines.
constexpr int32_t ABORT_POLL_LINES = 16;
// The smallest piece of rows a worker takes at a time.
constexpr int MIN_CLAIM_ROWS = 4;
// The rows of the run in progress, taken by the workers piece by piece.
static mp_claims row_claims;
// -1.0 in 24 fraction bits plus the rounding half of the shift to fix.
constexpr int32_t X_LINE_OFFSET = 16775168;

// --- Wrapping arithmetic ----------------------------------------------------

static inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
static inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// --- Flattening -----------------------------------------------------------------

// Nodes marked visited by the running flattening that are not array members
// (pass-through nodes); their marks are cleared with the members'.
static std::vector<node *> marked_non_members;

// The argument a pass-through node stands for, or -1 when it evaluates
// itself; a pass_arg that names no argument is reported and ignored.
static int effective_pass_arg(const node *n) {
  if (n->pass_arg < 0) return -1;
  if (n->pass_arg >= n->arg_number) {
    Q_error(7, "maybe_pass_through_args: node %s, pass_arg %d >= arg_number %d",
            n->name ? n->name : "", n->pass_arg, n->arg_number);
    return -1;
  }
  return n->pass_arg;
}

// Number of leading value arguments of a function node, within its slots.
static int value_arg_count(const node *n) {
  int count = n->n_value_args;
  if (count > n->arg_number) count = n->arg_number;
  if (count > MAX_ARG_NUMBER) count = MAX_ARG_NUMBER;
  return count < 0 ? 0 : count;
}

node *set_eval_nodes_array_1(node *n, int cache_flag) {
  if (n == nullptr) return nullptr;
  if (n->visited || (n->flags & NODE_CONSTANT_P)) return n;
  const bool fun_node = function_node_p(n) != 0;
  if (!fun_node && !node_has_images_p(n)) return nullptr;

  const int pass = fun_node ? effective_pass_arg(n) : -1;
  if (fun_node) {
    const int count = value_arg_count(n);
    if (cache_flag) {
      const int skip =
          n->fun_info != nullptr && n->fun_info->image_fun_p ? n->fun_info->image_arg_index : -1;
      if (pass >= 0) {
        set_eval_nodes_array_1(n->args[pass], 0);
      } else {
        for (int k = 0; k < count; k++)
          if (k != skip) set_eval_nodes_array_1(n->args[k], 0);
      }
    } else if (n->image_count == 0) {
      if (pass >= 0) {
        set_eval_nodes_array_1(n->args[pass], 0);
      } else {
        for (int k = 0; k < count; k++) set_eval_nodes_array_1(n->args[k], 0);
      }
    }
  }

  if (pass < 0) {
    if (n_eval_nodes >= MAX_EVAL_NODES) {
      Q_error(8, "eval_nodes_array overflow");
      abort_to_top_level_cxx(1);
    }
    eval_nodes_array[n_eval_nodes++] = n;
    if (n->image_count > 0) {
      if (!cache_flag) {
        set_image_node_line_fun(n);
      } else if (fun_node && !(n->fun_info != nullptr && n->fun_info->image_fun_p)) {
        n->fun_ptr = n->line_fun;
      }
    }
  } else {
    marked_non_members.push_back(n);
  }
  n->visited = 1;
  return n;
}

// Clears the marks of the running flattening, also when it is abandoned.
namespace {
struct flatten_marks {
  bool completed = false;  // an abandoned flattening leaves an empty array
  flatten_marks() { marked_non_members.clear(); }
  ~flatten_marks() {
    for (int32_t j = 0; j < n_eval_nodes; j++) eval_nodes_array[j]->visited = 0;
    for (node *n : marked_non_members) n->visited = 0;
    marked_non_members.clear();
    if (!completed) n_eval_nodes = 0;
  }
};
}  // namespace

void set_eval_nodes_array(node *root, int cache_flag) {
  // Marks left by other walks over the selected genotype would hide nodes.
  Globals *g = current_globals;
  if (g != nullptr && g->effect_genotype != nullptr && g->effect_genotype->nodes != nullptr) {
    genotype *gt = g->effect_genotype;
    if (root >= gt->nodes && root < gt->nodes + gt->n_nodes)
      for (int32_t i = 0; i < gt->n_nodes; i++) gt->nodes[i].visited = 0;
  }
  n_eval_nodes = 0;
  eval_nodes_array_root = nullptr;  // until the flattening completes
  {
    flatten_marks marks;
    set_eval_nodes_array_1(root, cache_flag);
    marks.completed = true;
  }
  for (int32_t j = 0; j < n_eval_nodes; j++) {
    node *m = eval_nodes_array[j];
    const int count = m->arg_number < MAX_ARG_NUMBER ? m->arg_number : MAX_ARG_NUMBER;
    for (int k = 0; k < count; k++)
      if (m->args[k] != nullptr) m->args[k]->array_index = -1;
  }
  for (int32_t j = 0; j < n_eval_nodes; j++)
    eval_nodes_array[j]->array_index = static_cast<int16_t>(j);
  eval_nodes_array_root = root;
  eval_nodes_array_cache_flag = cache_flag ? 1 : 0;
}

// --- Expression variables ----------------------------------------------------

// Counts the variable an input node reads; a source counts with the larger
// of its registered element count and the node's own.
static void count_input_var(const node *in, int src_needed[4], int *x_needed, int *y_needed) {
  switch (in->var_index) {
    case VAR_X:
      *x_needed = 1;
      break;
    case VAR_Y:
      *y_needed = 1;
      break;
    case VAR_XY:
      *x_needed = 1;
      *y_needed = 1;
      break;
    case VAR_IMAGE1:
    case VAR_IMAGE2:
    case VAR_IMAGE3:
    case VAR_IMAGE4: {
      const int i = in->var_index - VAR_IMAGE1;
      int elnum = globals_or_defaults()->var_elnums[in->var_index];
      if (in->elnum > elnum) elnum = in->elnum;
      if (elnum < 1) elnum = 1;
      if (elnum > 4) elnum = 4;
      if (elnum > src_needed[i]) src_needed[i] = elnum;
      break;
    }
    default:
      break;
  }
}

void set_eval_nodes_array_need_var_flags(int src_needed[4], int *x_needed, int *y_needed,
                                         node *root, int cache_flag) {
  for (int i = 0; i < 4; i++) src_needed[i] = 0;
  *x_needed = warp_relative_p ? 1 : 0;
  *y_needed = 0;
  node *r = maybe_pass_through_args(root);
  if (r != nullptr && r->type == NODE_INPUT) count_input_var(r, src_needed, x_needed, y_needed);
  for (int32_t j = 0; j < n_eval_nodes; j++) {
    node *m = eval_nodes_array[j];
    const bool last_cached = cache_flag && j == n_eval_nodes - 1;
    if (!function_node_p(m) || (m->image_count > 0 && !last_cached)) continue;
    const int count = value_arg_count(m);
    for (int k = 0; k < count; k++) {
      const node *a = m->args[k];
      if (a == nullptr || a->type != NODE_INPUT) continue;
      if (a->var_index >= VAR_IMAGE1 && a->image_count > 0) continue;  // read from its planes
      count_input_var(a, src_needed, x_needed, y_needed);
    }
  }
}

// Bytes of the lines a block needs (0 for none), each line stride samples;
// a block beyond the int range is refused through the abort path.
static int64_t expression_var_line_bytes(const int src_needed[4], int x_needed, int y_needed, int64_t *stride) {
  int lines = (x_needed ? 1 : 0) + (y_needed ? 1 : 0);
  for (int i = 0; i < 4; i++) lines += src_needed[i] > 0 ? src_needed[i] : 0;
  *stride = round4(n_pixels > 0 ? n_pixels : 0);
  const int64_t bytes = lines > 0 ? *stride * lines * static_cast<int64_t>(sizeof(fix)) : 0;
  if (bytes > INT32_MAX) {
    Q_error(8, "malloc_expression_var_lines: %d lines of %d samples are too large.", lines, n_pixels);
    abort_to_top_level_cxx(1);
  }
  return bytes > 0 ? bytes : 0;
}

// The block's lines cut one after another from all: the x line, the y line,
// then each source's lines. With clear_pixelless, the lines of sources
// without pixels (never written by a run) are zeroed.
static void carve_expression_var_lines(expression_var_lines *block, fix *all, int64_t stride,
                                       const int src_needed[4], int x_needed, int y_needed,
                                       bool clear_pixelless) {
  fix *next = all;
  block->x_line = all;
  if (x_needed) next += stride;
  if (y_needed) {
    block->y_line = next;
    next += stride;
  }
  for (int i = 0; i < 4; i++)
    for (int e = 0; e < src_needed[i] && e < 4; e++) {
      block->src_lines[i][e] = next;
      if (clear_pixelless && input_raster_infos[i].ptype == PTYPE_NONE)
        std::memset(next, 0, static_cast<size_t>(stride) * sizeof(fix));
      next += stride;
    }
}

void malloc_expression_var_lines(expression_var_lines *block, const int src_needed[4], int x_needed,
                                 int y_needed) {
  std::memset(block, 0, sizeof *block);
  int64_t stride = 0;
  const int64_t bytes = expression_var_line_bytes(src_needed, x_needed, y_needed, &stride);
  if (bytes == 0) return;
  fix *all = static_cast<fix *>(malloc_check_fun(static_cast<int>(bytes), 0, 0));
  // Lines of sources without a raster are never written; zeros keep the
  // output independent of what the allocator hands out.
  std::memset(all, 0, static_cast<size_t>(bytes));
  carve_expression_var_lines(block, all, stride, src_needed, x_needed, y_needed, false);
}

// --- The worker's own lines block ------------------------------------------------

namespace {

// One worker's lines allocation, kept from one run of the loop to the next
// (a render at one worker runs the loop once per band), so that a run does
// not allocate and clear its lines anew; freed when the module unloads. A
// worker takes the one of its index; the flag keeps a second run that wants
// the same one at the same time (nested, or on another host thread) on an
// allocation of its own.
struct kept_lines {
  fix *memory = nullptr;
  int64_t bytes = 0;
  std::atomic<bool> in_use{false};
  ~kept_lines() { free(memory); }
};
constexpr int KEPT_LINES_WORKERS = 64;
kept_lines kept_lines_of[KEPT_LINES_WORKERS];

}  // namespace

// The block of malloc_expression_var_lines cut from the kept allocation of
// worker, which the caller holds until it hands it back; null when that one
// is taken. Its lines hold what the last run left, except the lines of
// sources without pixels, which are cleared: the run writes every other line
// before reading it (the x line once, the y line and the source lines every
// row or strip).
static kept_lines *take_kept_lines(expression_var_lines *block, const int src_needed[4], int x_needed,
                                   int y_needed, int worker) {
  if (worker < 0 || worker >= KEPT_LINES_WORKERS) return nullptr;
  kept_lines &kept = kept_lines_of[worker];
  if (kept.in_use.exchange(true)) return nullptr;
  // Handed back on every way out but success.
  struct give_back {
    kept_lines *k;
    ~give_back() {
      if (k != nullptr) k->in_use = false;
    }
  } back{&kept};
  std::memset(block, 0, sizeof *block);
  int64_t stride = 0;
  const int64_t bytes = expression_var_line_bytes(src_needed, x_needed, y_needed, &stride);
  if (bytes == 0) return back.k = nullptr, &kept;
  if (bytes > kept.bytes) {
    free_check_fun(kept.memory, 0, 0);
    kept.memory = nullptr;
    kept.bytes = 0;
    kept.memory = static_cast<fix *>(malloc_check_fun(static_cast<int>(bytes), 0, 0));
    kept.bytes = bytes;
  }
  carve_expression_var_lines(block, kept.memory, stride, src_needed, x_needed, y_needed, true);
  back.k = nullptr;
  return &kept;
}

void free_expression_var_lines(expression_var_lines *block) {
  if (block->x_line != nullptr) free_check_fun(block->x_line, 0, 0);
  std::memset(block, 0, sizeof *block);
}

fix **expression_var_ptr_from_index(expression_var_lines *block, int var_index) {
  switch (var_index) {
    case VAR_X:
    case VAR_XY:
      return &block->x_line;
    case VAR_Y:
      return &block->y_line;
    case VAR_IMAGE1:
    case VAR_IMAGE2:
    case VAR_IMAGE3:
    case VAR_IMAGE4:
      return block->src_lines[var_index - VAR_IMAGE1];
    default:
      Q_error(8, "expression_var_ptr_from_index: bad index %d.", var_index);
      return nullptr;
  }
}

void set_eval_nodes_array_variable_ptrs(node **nodes, int count, expression_var_lines *block) {
  for (int j = 0; j < count; j++) {
    node *m = nodes[j];
    m->expr_vars = block;
    if (!function_node_p(m)) continue;
    const int args = m->arg_number < MAX_ARG_NUMBER ? m->arg_number : MAX_ARG_NUMBER;
    for (int k = 0; k < args; k++) {
      node *a = m->args[k];
      if (a == nullptr || a->type != NODE_INPUT || a->image_count > 0) continue;
      fix **lines = expression_var_ptr_from_index(block, a->var_index);
      if (lines != nullptr) m->arg_lines[k] = lines;
    }
  }
}

// Puts back the argument lines that set_eval_nodes_array_variable_ptrs
// pointed into a block: each input argument's own line array.
static void restore_variable_ptrs(node **nodes, int count) {
  for (int j = 0; j < count; j++) {
    node *m = nodes[j];
    m->expr_vars = nullptr;
    if (!function_node_p(m)) continue;
    const int args = m->arg_number < MAX_ARG_NUMBER ? m->arg_number : MAX_ARG_NUMBER;
    for (int k = 0; k < args; k++) {
      node *a = m->args[k];
      if (a != nullptr && a->type == NODE_INPUT && a->image_count == 0) m->arg_lines[k] = a->line;
    }
  }
}

void set_expression_vars_x(expression_var_lines *block, int32_t start, int32_t step) {
  fix *x = block->x_line;
  if (x == nullptr) return;
  for (int32_t k = 0, end = n_pixels; k < end; k++) x[k] = wrap_add(start, wrap_mul(k, step)) >> 12;
}

void set_expression_vars_y(expression_var_lines *block, fix value) {
  fix *y = block->y_line;
  if (y == nullptr) return;
  for (int32_t k = 0, end = n_pixels; k < end; k++) y[k] = value;
}

// --- Node copies ----------------------------------------------------------------

node *copy_node(node *n) {
  node *c = static_cast<node *>(malloc_check_fun(static_cast<int>(sizeof(node)), 0, 0));
  std::memcpy(c, n, sizeof(node));
  set_node_lines_to_values(c);
  return c;
}

node **copy_eval_nodes_array() {
  const int32_t count = n_eval_nodes;
  if (count <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(count) * (sizeof(node *) + sizeof(node));
  static_assert(alignof(node) <= alignof(node *), "node copies follow the pointers in one block");
  node **ptrs = static_cast<node **>(malloc_check_fun(static_cast<int>(bytes), 0, 0));
  node *copies = reinterpret_cast<node *>(ptrs + count);
  for (int32_t j = 0; j < count; j++) {
    std::memcpy(&copies[j], eval_nodes_array[j], sizeof(node));
    set_node_lines_to_values(&copies[j]);
    ptrs[j] = &copies[j];
  }
  for (int32_t j = 0; j < count; j++) {
    node *c = &copies[j];
    const int args = c->arg_number < MAX_ARG_NUMBER ? c->arg_number : MAX_ARG_NUMBER;
    for (int k = 0; k < args; k++) {
      node *a = c->args[k];
      if (a == nullptr || a->array_index < 0 || a->array_index >= count ||
          eval_nodes_array[a->array_index] != a)
        continue;
      node *target = &copies[a->array_index];
      c->args[k] = target;
      c->arg_lines[k] = target->line;
      c->arg_values[k] = target->value;
    }
  }
  return ptrs;
}

// --- The box of a run ----------------------------------------------------------

namespace {

struct loop_box {
  const Q_RasterInfo *Z;   // the raster the loop covers
  int32_t x0, y0, x1, y1;  // inclusive, clamped into Z's box
};

int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

loop_box compute_box() {
  loop_box b;
  if (rendering_to_dest_p) {
    b.Z = dest_raster_info;
    b.x0 = render_info->crop_x0, b.y0 = render_info->crop_y0;
    b.x1 = render_info->crop_x1, b.y1 = render_info->crop_y1;
  } else {
    b.Z = temp_raster_info;
    if (!evaluating_mipmap_p && crop_to_render_rect_p) {
      b.x0 = render_info->crop_x0, b.y0 = render_info->crop_y0;
      b.x1 = render_info->crop_x1, b.y1 = render_info->crop_y1;
    } else {
      // The mipmap pyramid's top level covers the whole temp raster.
      b.x0 = b.Z->x0, b.y0 = b.Z->y0, b.x1 = b.Z->x1, b.y1 = b.Z->y1;
    }
  }
  b.x0 = clamp_to(b.x0, b.Z->x0, b.Z->x1);
  b.x1 = clamp_to(b.x1, b.Z->x0, b.Z->x1);
  b.y0 = clamp_to(b.y0, b.Z->y0, b.Z->y1);
  b.y1 = clamp_to(b.y1, b.Z->y0, b.Z->y1);
  return b;
}

// Whether the output tile also stores its lines as the previous frame.
bool store_prev_dest_p() {
  const genotype *g = current_globals != nullptr ? current_globals->effect_genotype : nullptr;
  return rendering_to_dest_p && g != nullptr && (g->flags & GENOTYPE_GET_PREV_DEST_P);
}

// Everything one worker makes, released on every way out of the worker.
struct worker_run {
  expression_var_lines block{};
  kept_lines *kept = nullptr;  // the kept allocation block is cut from, held by this run
  node **nodes = nullptr;  // the nodes evaluated: the shared array or copies
  int32_t count = 0;
  node **copy_block = nullptr;  // from copy_eval_nodes_array, or null
  bool shared = false;          // nodes is eval_nodes_array itself
  bool variables_set = false;
  bool made_cache[MAX_EVAL_NODES] = {};
  bool lines_set = false;
  int32_t lined = 0;  // nodes 0 .. lined-1 hold lines of their own (memory can run out half way)
  int32_t *own_lines[MAX_EVAL_NODES][4];  // each node's own lines while lines_set
  const node *product_of[MAX_EVAL_NODES] = {};  // the argument node a node evaluates with itself, or null
  node_pair_fun pair_fun[MAX_EVAL_NODES] = {};  // the one pass doing so
  bool fused_away[MAX_EVAL_NODES] = {};         // a node the node reading it evaluates
  node *root = nullptr;  // empty array: the node that gives the output
  bool root_copied = false;

  // Node j's own lines again, after it may have shared another node's.
  void own_lines_back(int32_t j) {
    for (int e = 0; e < 4; e++) nodes[j]->line[e] = own_lines[j][e];
  }
  // Evaluates node j for the current row or strip into its own lines, its
  // planes read at image_pos; a product its sum makes is skipped.
  void eval_node(int32_t j, int32_t image_pos) {
    if (lines_set) own_lines_back(j);
    if (fused_away[j]) return;
    node *m = nodes[j];
    m->image_pos = image_pos;
    if (product_of[j] != nullptr)
      pair_fun[j](m, product_of[j]);
    else
      m->fun_ptr(m);
  }

  ~worker_run() {
    lines_may_be_shared = false;
    line_facts_step = 0;
    try {
      for (int32_t j = 0; j < count; j++)
        if (made_cache[j]) call_free_node_noise_cache(nodes[j]);
      if (lines_set)
        for (int32_t j = 0; j < lined; j++) {
          own_lines_back(j);
          free_node_line(nodes[j]);
        }
      if (variables_set && shared) restore_variable_ptrs(nodes, count);
      if (copy_block != nullptr) free_check_fun(copy_block, 0, 0);
      if (root != nullptr) {
        if (root->type == NODE_INPUT)
          set_node_lines_to_values(root);
        else
          free_node_line(root);
        root->expr_vars = nullptr;
        if (root_copied) free_check_fun(root, 0, 0);
      }
    } catch (...) {
      // A hook that vanished mid-run: nothing more can be released.
    }
    if (kept != nullptr) {
      std::memset(&block, 0, sizeof block);
      kept->in_use = false;
    } else {
      free_expression_var_lines(&block);
    }
  }
};

}  // namespace

// How many arguments of the worker's nodes read node p's lines.
static int line_readers(const worker_run &run, const node *p) {
  int readers = 0;
  for (int32_t j = 0; j < run.count; j++)
    for (int k = 0; k < run.nodes[j]->arg_number; k++) readers += run.nodes[j]->arg_lines[k] == p->line;
  return readers;
}

// A node and the node of one of its arguments as one pass (pair_kernel),
// when nothing else reads the argument node (not the output, no planes),
// both run their kernels and the argument node is not itself such a pair.
static void fuse_pairs(worker_run &run, const node *out) {
  for (int32_t j = 0; j < run.count; j++) {
    node *c = run.nodes[j];
    if (c->fun_ptr != c->line_fun || c->image_count > 0) continue;
    const int args = value_arg_count(c);
    for (int k = 0; k < args && run.product_of[j] == nullptr; k++)
      for (int32_t i = 0; i < j; i++) {
        const node *p = run.nodes[i];
        if (c->arg_lines[k] != p->line) continue;
        const node_pair_fun f = p->fun_ptr == p->line_fun ? pair_kernel(c, k, p) : nullptr;
        if (f != nullptr && p->image_count == 0 && p != out && !run.fused_away[i] && run.product_of[i] == nullptr &&
            line_readers(run, p) == 1) {
          run.product_of[j] = p;
          run.pair_fun[j] = f;
          run.fused_away[i] = true;
        }
        break;
      }
  }
}

// Noise caches for the noise-category nodes of the worker's nodes. A node
// that has one already keeps it (shared nodes) or gets its own (copies,
// whose pointer was copied from the shared node and is not theirs).
static void make_nodes_array_noise_caches(worker_run &run) {
  for (int32_t j = 0; j < run.count; j++) {
    node *n = run.nodes[j];
    if (n->fun_info == nullptr || n->fun_info->category != NOISE_CATEGORY) continue;
    if (n->misc_ptr != nullptr) {
      Q_error(7, "make_nodes_array_caches: warning misc_ptr was set.");
      if (run.shared) continue;
      n->misc_ptr = nullptr;
    }
    call_make_node_noise_cache(n);
    run.made_cache[j] = true;
  }
}

// --- The worker ---------------------------------------------------------------------

// The last step number this thread gave (see line_facts.h); never reset.
static thread_local uint64_t last_line_facts_step = 0;

// A new step number before the nodes of a row or strip run.
static inline void next_line_facts_step() { line_facts_step = ++last_line_facts_step; }

// --- Point tables -------------------------------------------------------------------

namespace {

// The bytes an array of point_table_var's kind makes of each byte of its
// source, element by element, and what they were made from: each node's
// kernel and element count, and each argument as a constant's values, a
// node before it or the source. Bands and frames that run the same array
// with the same constants look them up again.
struct point_table {
  // Long enough for the arrays of a few nodes these tables serve; a longer
  // key is not kept, and its tables are made again for every run.
  static constexpr int kKeyMax = 256;
  int64_t made_from[kKeyMax];
  int made_length = 0;  // 0: nothing kept
  alignas(64) uint8_t bytes[4][256];
  uint8_t table_of[4];  // the table element e looks up: equal tables as one

  // The key of the array into k, its length, or 0 where it is longer than
  // kKeyMax.
  static int key(node *const *nodes, int32_t count, int64_t *k) {
    int length = 0;
    const auto put = [&](int64_t v) {
      if (length < kKeyMax) k[length] = v;
      length++;
    };
    for (int32_t j = 0; j < count; j++) {
      const node *n = nodes[j];
      put(reinterpret_cast<intptr_t>(n->line_fun));
      put(n->elnum * 16 + n->arg_number);
      for (int a = 0; a < n->arg_number; a++) {
        const node *arg = n->args[a];
        int32_t from = 0;
        while (from < j && nodes[from] != arg) from++;
        if (from < j) {
          put(-1 - from);
        } else if (arg->type == NODE_INPUT && (arg->flags & NODE_CONSTANT_P) == 0) {
          put(-1000);
        } else {
          put(1000 + arg->elnum);
          for (int e = 0; e < arg->elnum && e < 4; e++) put(n->arg_lines[a][e][0]);
        }
      }
    }
    return length <= kKeyMax ? length : 0;
  }

  bool made_for(node *const *nodes, int32_t count) const {
    int64_t k[kKeyMax];
    const int length = key(nodes, count, k);
    return made_length > 0 && length == made_length && std::memcmp(k, made_from, sizeof(int64_t) * length) == 0;
  }

  const uint8_t *row(int e) const { return bytes[table_of[e]]; }

  // Runs the array over lines holding the 256 codes of the bytes, in pieces
  // of the row's length, the last ending at 255 (never one value alone,
  // which lines of one pixel do not hold).
  void make(worker_run &run, const node *out, fix *const *src, int32_t nx) {
    made_length = 0;
    const int32_t piece = nx < 256 ? nx : 256;
    for (int32_t v0 = 0; v0 < 256; v0 += piece) {
      const int32_t first = v0 + piece <= 256 ? v0 : 256 - piece;
      n_pixels = piece;
      for (int e = 0; e < out->elnum; e++)
        for (int32_t p = 0; p < piece; p++) src[e][p] = fix_from_byte(static_cast<uint32_t>(first + p));
      next_line_facts_step();
      for (int32_t j = 0; j < run.count; j++) run.eval_node(j, 0);
      for (int e = 0; e < out->elnum; e++)
        for (int32_t p = 0; p < piece; p++) bytes[e][first + p] = byte_from_fix(out->line[e][p]);
    }
    n_pixels = nx;
    for (int e = 0; e < 4; e++) {
      table_of[e] = static_cast<uint8_t>(e);
      for (int f = 0; f < e && e < out->elnum; f++)
        if (std::memcmp(bytes[f], bytes[e], 256) == 0) {
          table_of[e] = static_cast<uint8_t>(f);
          break;
        }
    }
    made_length = key(run.nodes, run.count, made_from);
  }
};

// Trivially destroyed, so that no thread registers a destructor for it (one
// registered in a module that is let go would outlive it).
static_assert(std::is_trivially_destructible_v<point_table>);
thread_local point_table this_threads_point_table;

}  // namespace

// Pixels per strip: a row of a point-wise array is evaluated strip by strip
// so that the nodes' lines stay in the core's caches; 0 evaluates whole rows.
// Strips of 1024 keep a two-input blend's lines in L2 while paying each
// node's fixed cost per call half as often as 512 (measured on 2048-wide
// frames at 1 and 8 workers).
static int32_t strip_width = 1024;

void set_pixel_loop_strip_width(int32_t pixels) { strip_width = pixels > 0 ? pixels : 0; }
int32_t pixel_loop_strip_width() { return strip_width; }

// Whether a lone node that has a byte pass (element-wise over two sources,
// or over one source and a constant, or a hue shift), a layer text's blend,
// a source itself and an array of one source's point tables may run as
// byte passes.
static bool byte_passes_on = true;
// Pixels written by byte passes since start; each worker adds its own count
// once, at the end of its run.
static std::atomic<int64_t> byte_pass_pixels{0};

bool set_pixel_loop_byte_passes(bool on) {
  const bool previous = byte_passes_on;
  byte_passes_on = on;
  return previous;
}

int64_t pixel_loop_byte_pass_pixels() { return byte_pass_pixels.load(std::memory_order_relaxed); }

// Whether the array may run strip by strip: every value at a pixel depends
// on the same pixel of its arguments only, and on nothing that depends on
// the pixel's column. Not so for nodes that read around their pixel (a need
// rect), fill planes, read planes (their own or an input's) or keep noise
// caches, nor with coordinate lines.
static bool strips_allowed(node *const *nodes, int32_t count, int x_needed) {
  if (x_needed || count < 1) return false;
  for (int32_t j = 0; j < count; j++) {
    const node *m = nodes[j];
    const fun_info *f = m->fun_info;
    if (!function_node_p(m) || f == nullptr || f->image_fun_p || f->has_need_rect_fun ||
        f->category == NOISE_CATEGORY || m->image_count > 0)
      return false;
    const int args = value_arg_count(m);
    for (int k = 0; k < args; k++) {
      const node *a = m->args[k];
      if (a != nullptr && a->type == NODE_INPUT && a->image_count > 0) return false;
    }
  }
  return true;
}

int forked_eval_node_array_loop() {
  const loop_box b = compute_box();
  const Q_RasterInfo *Z = b.Z;
  const Q_RasterInfo *T = temp_raster_info;
  const int32_t xs = b.x0;
  int32_t nx = b.x1 - xs + 1;
  int32_t ny = b.y1 - b.y0 + 1;
  if (nx > Z->width || ny > Z->height) {
    Q_error(7, "Clip/res problem: downsampled size=%dx%d, rinfo says %dx%d.\n", nx, ny, Z->width,
            Z->height);
    if (nx > Z->width) nx = Z->width;
    if (ny > Z->height) ny = Z->height;
  }
  if (nx < 1 || ny < 1) return 0;
  const int32_t x1 = xs + nx - 1;

  n_pixels = nx;
  int worker_index = 0, workers = 1;
  get_processor_info(&worker_index, &workers);
  // The worker's rows: pieces taken as it comes free, each row's values
  // depending on its own row only. The pyramid's reduced read positions are
  // placed from the first row of a band, so those runs keep equal bands.
  const bool claimed = pixel_step <= 1;
  const int grain = mp_claim_grain(ny, MIN_CLAIM_ROWS);
  bool banded = false;
  const auto next_rows = [&](int *first, int *count) {
    if (claimed) return claim_processor_chunk(&row_claims, ny, grain, first, count);
    if (banded) return false;
    banded = true;
    get_processor_chunk(ny, first, count);
    return *count > 0;
  };
  int chunk_start = 0, chunk_count = 0;
  if (!next_rows(&chunk_start, &chunk_count)) return 0;

  worker_run run;

  // Variables.
  int src_needed[4];
  int x_needed = 0, y_needed = 0;
  set_eval_nodes_array_need_var_flags(src_needed, &x_needed, &y_needed, pixel_loop_root,
                                      pixel_loop_cache_flag);
  run.kept = take_kept_lines(&run.block, src_needed, x_needed, y_needed, worker_index);
  if (run.kept == nullptr) malloc_expression_var_lines(&run.block, src_needed, x_needed, y_needed);

  // Nodes.
  node *out = nullptr;
  if (n_eval_nodes < 1) {
    node *r = maybe_pass_through_args(pixel_loop_root);
    if (workers > 1) {
      r = copy_node(r);
      run.root_copied = true;
    }
    run.root = r;
    r->expr_vars = &run.block;
    if (r->type == NODE_INPUT) {
      // The input's element lines are the block's lines of its variable.
      fix **lines = expression_var_ptr_from_index(&run.block, r->var_index);
      const int available =
          r->var_index == VAR_X || r->var_index == VAR_Y ? 1 : (r->var_index == VAR_XY ? 2 : 4);
      for (int e = 0; lines != nullptr && e < r->elnum && e < available; e++)
        if (lines[e] != nullptr) r->line[e] = lines[e];
    } else {
      if (nx >= 2) set_node_line(r);
      fill_node_line_with_const_value(r);
    }
    out = r;
  } else {
    if (workers > 1) {
      run.copy_block = copy_eval_nodes_array();
      run.nodes = run.copy_block;
    } else {
      run.nodes = eval_nodes_array;
      run.shared = true;
    }
    run.count = n_eval_nodes;
    set_eval_nodes_array_variable_ptrs(run.nodes, run.count, &run.block);
    run.variables_set = true;
    make_nodes_array_noise_caches(run);
    if (nx >= 2) {
      run.lines_set = true;
      for (int32_t j = 0; j < run.count; j++) {
        set_node_line(run.nodes[j]);
        for (int e = 0; e < 4; e++) run.own_lines[j][e] = run.nodes[j]->line[e];
        run.lined = j + 1;
      }
      // A node that copies an argument's line may take that line instead:
      // each node gets its own lines back below before it runs.
      lines_may_be_shared = true;
    }
    out = run.nodes[run.count - 1];
    if (run.lines_set) fuse_pairs(run, out);
  }

  // Coordinates, 24 fraction bits.
  const float W = static_cast<float>((render_info->full_x1 - render_info->full_x0 + 1) *
                                     render_info->pix_scale);
  const int32_t dx = float_to_fix_round(static_cast<float>(8192.0 / W));
  const int32_t dy = float_to_fix_round(static_cast<float>(8192.0 * y_scale * (1.0 / W)));
  const int32_t a = float_to_fix_round(static_cast<float>(frame_aspect * y_scale * 4096.0));
  if (x_needed)
    set_expression_vars_x(&run.block, wrap_add(wrap_add(dx >> 1, wrap_mul(xs, dx)), -X_LINE_OFFSET),
                          dx);
  const int32_t reduced_advance = pixel_step > 1 ? wrap_mul(full_res_raster_width, pixel_step) : T->width;

  // Destination constants.
  const int alpha_mode = pixel_loop_out == nullptr ? dest_output_alpha_mode(out->elnum) : 0;
  const bool store_prev = pixel_loop_out == nullptr && store_prev_dest_p();
  const bool alpha_from_source = alpha_mode == RGBA_DEFAULT && alpha_src_set_p &&
                                 alpha_src_rinfo != nullptr &&
                                 dest_raster_info->channel_set != CSET_A;

  // Rows in strips where nothing depends on a pixel's column or its
  // neighbours: the same values as whole rows, with every node's line in
  // the core's caches.
  const int32_t strip = pixel_loop_out == nullptr && !store_prev && pixel_step == 1 && n_eval_nodes >= 1 &&
                                strip_width > 0 && nx > strip_width &&
                                strips_allowed(run.nodes, run.count, x_needed)
                            ? strip_width
                            : nx;

  // One element-wise node of two sources' own lines, or of one source's and
  // a constant, or a hue shift of one source's lines by a constant shift,
  // written to the destination: its byte pass runs straight between the host
  // rows wherever the sources hold the pixels and the converters take the
  // rows. So does the whole array of a layer text's blend, where both layers
  // are opaque, a source that is the output itself, and an array that makes
  // each element of one source's alone (below).
  byte_pair_fun pair_bytes = nullptr;
  byte_const_fun const_bytes = nullptr;
  fix consts[4] = {0, 0, 0, 0};
  int pass_src[2] = {-1, -1};  // the sources the pass reads, in argument order (-1: the constant)
  int64_t byte_passed = 0;     // pixels this worker wrote by a byte pass
  const bool may_pass = convert_byte_pair_line_hook != nullptr && convert_byte_const_line_hook != nullptr &&
                        byte_passes_on && pixel_loop_out == nullptr && !store_prev && pixel_step == 1;
  if (may_pass && run.count == 1 && run.lines_set && (run.nodes[0]->elnum == 3 || run.nodes[0]->elnum == 4)) {
    const node *m = run.nodes[0];
    int source_arg = -1;
    pair_bytes = byte_pair_kernel(m);
    if (pair_bytes == nullptr) const_bytes = byte_const_kernel(m, &source_arg, consts);
    bool sources_ok = pair_bytes != nullptr || const_bytes != nullptr;
    for (int k = 0; k < 2 && sources_ok; k++) {
      if (pair_bytes == nullptr && k != source_arg) continue;
      const node *a = m->args[k];
      const int i = a->var_index - VAR_IMAGE1;
      sources_ok = a->type == NODE_INPUT && a->image_count == 0 && i >= 0 && i <= 3 && src_needed[i] == m->elnum &&
                   m->arg_lines[k] == run.block.src_lines[i];
      pass_src[k] = i;
    }
    if (!sources_ok) pair_bytes = nullptr, const_bytes = nullptr;
  } else if (may_pass && run.count > 1 && run.lines_set) {
    // A layer text's blend of two four-element sources: its layer pass
    // takes the runs where both layers are opaque.
    int back = -1, front = -1;
    pair_bytes = byte_layer_kernel(out, &back, &front);
    pass_src[0] = back - VAR_IMAGE1, pass_src[1] = front - VAR_IMAGE1;
    for (int k = 0; k < 2 && pair_bytes != nullptr; k++)
      if (src_needed[pass_src[k]] != 4) pair_bytes = nullptr;
  } else if (may_pass && run.count == 0 && out->type == NODE_INPUT && out->image_count == 0 &&
             (out->elnum == 3 || out->elnum == 4)) {
    // A source itself (an effect that folds to its input): its bytes, or
    // nothing to write but the alpha rule's where the host renders the
    // source into the destination.
    const int i = out->var_index - VAR_IMAGE1;
    if (i >= 0 && i <= 3 && src_needed[i] == out->elnum) const_bytes = copy_bytes_const, pass_src[0] = i;
  }
  // An array whose every element is a function of the same element of one
  // source alone: the byte each byte of the source gives, element by
  // element, found once by running the array over the 256 byte values, then
  // looked up, where the machine has byte permutes (byte by byte, the
  // lookups are slower than the array's lines).
  const uint8_t *point_table_rows[4] = {nullptr, nullptr, nullptr, nullptr};
  bool table_pass = false;
  if (may_pass && convert_byte_table_line_hook != nullptr && run.count >= 1 && run.lines_set && !x_needed &&
      !y_needed && pair_bytes == nullptr && table_bytes_level() > 0 && (out->elnum == 3 || out->elnum == 4)) {
    const int var = point_table_var(run.nodes, run.count);
    const int i = var - VAR_IMAGE1;
    table_pass = i >= 0 && i <= 3 && src_needed[i] == out->elnum;
    for (int other = 0; other < 4 && table_pass; other++) table_pass = other == i || src_needed[other] == 0;
    for (int32_t j = 0; j < run.count && table_pass; j++)
      for (int k = 0; k < run.nodes[j]->arg_number; k++)
        if (run.nodes[j]->args[k]->type == NODE_INPUT && run.nodes[j]->args[k]->var_index == var &&
            run.nodes[j]->arg_lines[k] != run.block.src_lines[i])
          table_pass = false;
    if (table_pass) {
      const_bytes = nullptr;
      pass_src[0] = i, pass_src[1] = -1;
      point_table &t = this_threads_point_table;
      if (!t.made_for(run.nodes, run.count)) t.make(run, out, run.block.src_lines[i], nx);
      for (int e = 0; e < 4; e++) point_table_rows[e] = t.row(e);
    }
  }
  const auto byte_pass = [&](int32_t from, int32_t to, int32_t row, uint8_t *dest) {
    const uint8_t *p[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; k++) {
      const int i = pass_src[k];
      if (i < 0) continue;
      p[k] = src_run_address(static_cast<const uint8_t *>(source_images[i]), &input_raster_infos[i], from, to, row,
                             render_info->row_offset);
      if (p[k] == nullptr) return false;
    }
    const int count = to - from + 1;
    const bool done =
        table_pass
            ? convert_byte_table_line_hook(point_table_rows, out->elnum, &input_raster_infos[pass_src[0]], p[0],
                                           dest_raster_info, dest, count, alpha_mode, use_input_lut, use_output_lut)
        : pair_bytes != nullptr
            ? convert_byte_pair_line_hook(pair_bytes, out->elnum, &input_raster_infos[pass_src[0]], p[0],
                                          &input_raster_infos[pass_src[1]], p[1], dest_raster_info, dest, count,
                                          alpha_mode, use_input_lut, use_output_lut)
            : convert_byte_const_line_hook(const_bytes, out->elnum, consts, pass_src[0] < 0,
                                           &input_raster_infos[pass_src[0] < 0 ? pass_src[1] : pass_src[0]],
                                           p[0] != nullptr ? p[0] : p[1], dest_raster_info, dest, count, alpha_mode,
                                           use_input_lut, use_output_lut);
    if (!done) return false;
    if (alpha_from_source) set_dest_alpha(dest, from, to, row, dest_raster_info, alpha_src_buffer, alpha_src_rinfo);
    byte_passed += count;
    return true;
  };
  const bool byte_passes = table_pass || pair_bytes != nullptr || const_bytes != nullptr;

  // The sources' pixels from..to of a row into their variable lines. While
  // the blur pyramid works at a reduced level, pixel k of the line is the
  // full-resolution source pixel that a stepped plane read takes there:
  // column step_col + k * pixel_step of full-resolution row step_row (both
  // counted from the full-resolution temp raster's origin), the row's last
  // column for those past it.
  int32_t step_row = 0, step_col = 0;
  std::vector<int32_t> step_span;
  const auto copy_sources = [&](int32_t from, int32_t to, int32_t row) {
    for (int i = 0; i < 4; i++) {
      if (src_needed[i] <= 0 || input_raster_infos[i].ptype == PTYPE_NONE) continue;
      const uint8_t *buffer = static_cast<const uint8_t *>(source_images[i]);
      if (pixel_step <= 1) {
        copy_into_src_buf(buffer, &input_raster_infos[i], from, to, row, run.block.src_lines[i], 1,
                          render_info->row_offset, src_needed[i]);
        continue;
      }
      // The full-resolution run from the first sample to the last, then
      // every pixel_step-th of it.
      const int64_t last = static_cast<int64_t>(full_res_raster_width) - 1;
      const int64_t first = std::min<int64_t>(step_col, last);
      const int64_t end = std::min<int64_t>(step_col + static_cast<int64_t>(to - from) * pixel_step, last);
      const int32_t span = static_cast<int32_t>(end - first + 1);
      step_span.resize(4 * static_cast<size_t>(span));
      int32_t *span_lines[4];
      for (int e = 0; e < 4; e++) span_lines[e] = step_span.data() + static_cast<ptrdiff_t>(e) * span;
      const int32_t x = full_res_raster_x0 + static_cast<int32_t>(first);
      copy_into_src_buf(buffer, &input_raster_infos[i], x, x + span - 1, full_res_raster_y0 + step_row, span_lines, 1,
                        render_info->row_offset, src_needed[i]);
      for (int e = 0; e < src_needed[i]; e++) {
        int32_t *dst = run.block.src_lines[i][e];
        for (int32_t k = 0; k <= to - from; k++)
          dst[k] = span_lines[e][std::min<int64_t>(step_col + static_cast<int64_t>(k) * pixel_step, last) - first];
      }
    }
  };

  bool stopped = false;
  do {
    const int32_t start = b.y0 + chunk_start;
    const int32_t end = start + chunk_count;
    int32_t y_acc = wrap_add(wrap_add(wrap_add(dy >> 1, -a), wrap_mul(start, dy)), 0x800);

    // Plane read positions: every node from base, or in the full-resolution
    // planes while the blur pyramid works at a reduced level.
    const int32_t base = (start - T->y0) * T->width + (xs - T->x0);
    int32_t reduced_pos = base;
    int32_t reduced_row_start = 0;  // of the first row's full-resolution row
    int32_t first_step_row = 0;
    if (pixel_step > 1) {
      const double s = full_res_pixel_scale / (full_res_render_factor * render_info->pix_scale);
      first_step_row = float_to_int_sat(std::floor(static_cast<float>((start - T->y0) * s + 0.5)));
      step_col = wrap_add(float_to_int_sat(std::floor((xs - T->x0) * s + 0.5)), pixel_step >> 1);
      reduced_row_start = wrap_mul(first_step_row, full_res_raster_width);
      reduced_pos = wrap_add(reduced_row_start, step_col);
    }

    for (int32_t L = start; L < end; L++) {
      const int32_t row = L;
      // The main thread asks the host every ABORT_POLL_LINES lines; between
      // those, every line looks at the flag, so that a worker stops within a
      // line of the main thread's asking.
      if (L % ABORT_POLL_LINES == 0 ? check_pointer_abort() : abort_requested_p()) {
        stopped = true;
        break;
      }

      const fix v = y_acc >> 12;
      if (y_needed) set_expression_vars_y(&run.block, v);
      run.block.y_value = v;
      run.block.line_number = L;
      const int32_t line = L - start;

      if (strip < nx) {
        for (int32_t s0 = 0; s0 < nx; s0 += strip) {
          const int32_t sw = nx - s0 < strip ? nx - s0 : strip;
          uint8_t *strip_address = dest_buffer + raster_pixel_offset(Z, xs + s0 - Z->x0, row - Z->y0);
          if (byte_passes && byte_pass(xs + s0, xs + s0 + sw - 1, row, strip_address)) continue;
          n_pixels = sw;
          copy_sources(xs + s0, xs + s0 + sw - 1, row);
          next_line_facts_step();
          for (int32_t j = 0; j < run.count; j++) run.eval_node(j, base + line * T->width + s0);
          call_convert_fix_line_to_native(out->line, strip_address, out->elnum, dest_raster_info, sw, 1,
                                          alpha_mode, use_output_lut);
          if (alpha_from_source)
            set_dest_alpha(strip_address, xs + s0, xs + s0 + sw - 1, row, dest_raster_info, alpha_src_buffer,
                           alpha_src_rinfo);
        }
        n_pixels = nx;
        y_acc = wrap_add(y_acc, dy);
        continue;
      }

      if (byte_passes && byte_pass(xs, x1, row, dest_buffer + raster_pixel_offset(Z, xs - Z->x0, row - Z->y0))) {
        y_acc = wrap_add(y_acc, dy);
        continue;
      }
      if (pixel_step > 1) step_row = wrap_add(first_step_row, wrap_mul(L - start, pixel_step));
      copy_sources(xs, x1, row);

      next_line_facts_step();
      const int32_t row_pos = base + line * T->width;
      const int32_t reduced_row_pos = wrap_add(reduced_pos, wrap_mul(line, reduced_advance));
      if (pixel_step > 1)
        step_row_end = wrap_add(wrap_add(reduced_row_start, wrap_mul(line, reduced_advance)), full_res_raster_width);
      for (int32_t j = 0; j < run.count; j++)
        run.eval_node(j, pixel_step > 1 && j < run.count - 1 ? reduced_row_pos : row_pos);

      if (pixel_loop_out != nullptr) {
        const int32_t index = evaluating_mipmap_p
                                  ? call_get_mipmap_line_pixel(xs - Z->x0, row - Z->y0)
                                  : (xs - Z->x0) + (row - Z->y0) * Z->width;
        pixel_loop_out(out, index);
      } else {
        uint8_t *row_address = dest_buffer + raster_pixel_offset(Z, xs - Z->x0, row - Z->y0);
        if (store_prev) set_prev_dest_images_line(out->line, xs - T->x0, nx, L - T->y0, out->elnum);
        call_convert_fix_line_to_native(out->line, row_address, out->elnum, dest_raster_info, nx, 1,
                                        alpha_mode, use_output_lut);
        if (alpha_from_source)
          set_dest_alpha(row_address, xs, x1, row, dest_raster_info, alpha_src_buffer,
                         alpha_src_rinfo);
      }
      y_acc = wrap_add(y_acc, dy);
    }
  } while (!stopped && next_rows(&chunk_start, &chunk_count));
  if (byte_passed > 0) byte_pass_pixels.fetch_add(byte_passed, std::memory_order_relaxed);
  return 0;
}

// --- Entry -----------------------------------------------------------------------------

namespace {
// Puts the calling thread's line length back after a run.
struct n_pixels_scope {
  int32_t previous = n_pixels;
  ~n_pixels_scope() { n_pixels = previous; }
};
}  // namespace

void eval_node_tree_pixel_loop(node *root, pixel_loop_out_fun out_fun, int cache_flag, int build) {
  if (root == nullptr) {
    Q_error(8, "eval_node_tree_pixel_loop: node is NULL");
    abort_to_top_level_cxx(1);
  }
  if (root->elnum <= 0) {
    Q_error(8, "eval_node_tree_pixel_loop: node elnum <= 0.");
    abort_to_top_level_cxx(1);
  }
  if (render_info->downsample != 1) {
    Q_error(8, "eval_node_tree_pixel_loop: downsample factor %d is not supported.",
            render_info->downsample);
    abort_to_top_level_cxx(1);
  }
  if (out_fun == nullptr && (!rendering_to_dest_p || dest_buffer == nullptr)) {
    Q_error(8, "eval_node_tree_pixel_loop: no output function and no destination.");
    abort_to_top_level_cxx(1);
  }

  if (rendering_to_dest_p && out_fun == nullptr) {
    node *r = maybe_pass_through_args(root);
    if (r != nullptr && r->image_count > 0 && (r->flags & NODE_IMAGES_VALID)) {
      call_fix_images_to_native_image(r->images, r->elnum, dest_raster_info, dest_buffer,
                                      dest_output_alpha_mode(r->elnum), use_output_lut);
      return;
    }
  }

  if (build || root != eval_nodes_array_root || (cache_flag ? 1 : 0) != eval_nodes_array_cache_flag)
    set_eval_nodes_array(root, cache_flag);
  for (int32_t j = 0; j < n_eval_nodes; j++) {
    if (eval_nodes_array[j]->fun_ptr == nullptr) {
      Q_error(8, "eval_node_tree_pixel_loop: node %s has no line function.",
              eval_nodes_array[j]->name ? eval_nodes_array[j]->name : "");
      abort_to_top_level_cxx(1);
    }
  }

  // Planes cover the temp raster only: a destination box outside it would
  // read past them.
  if (rendering_to_dest_p) {
    bool reads_planes = false;
    for (int32_t j = 0; j < n_eval_nodes; j++)
      if (eval_nodes_array[j]->image_count > 0) reads_planes = true;
    const loop_box b = compute_box();
    const Q_RasterInfo *T = temp_raster_info;
    if (reads_planes && b.x0 <= b.x1 && b.y0 <= b.y1 &&
        (b.x0 < T->x0 || b.x1 > T->x1 || b.y0 < T->y0 || b.y1 > T->y1)) {
      Q_error(8,
              "eval_node_tree_pixel_loop: crop rectangle %d,%d-%d,%d lies outside the temp raster.",
              b.x0, b.y0, b.x1, b.y1);
      abort_to_top_level_cxx(1);
    }
  }

  pixel_loop_root = root;
  pixel_loop_out = out_fun;
  pixel_loop_cache_flag = cache_flag ? 1 : 0;
  n_pixels_scope keep_line_length;
  mp_claims_reset(&row_claims);
  fork_processes(forked_eval_node_array_loop);
}

void print_eval_nodes() {
  print_dbg(" eval_nodes: \n");
  for (int32_t j = 0; j < n_eval_nodes; j++) {
    print_dbg("   %d %s", j, eval_nodes_array[j]->name ? eval_nodes_array[j]->name : "");
    print_dbg("\n");
  }
}
