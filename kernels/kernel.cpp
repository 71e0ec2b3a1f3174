// The argument checks of the kernel convention, set_node_value_scalar and
// line_uniform.
// The checks state the convention in code; whole-image kernels of the image
// filters and effect routines call check_2args, check_3args and check_8args
// on entry. They report and return: nothing here stops a render.
#include <cstdio>

#include "kernels/kernel.h"

#include "evaluator/line_facts.h"
#include "runtime/errors.h"

void set_node_value_scalar(node *n, fix v) {
  for (int e = 0; e < 4; ++e) n->value[e] = v;
}

// The node's name for messages; a node without one prints as "?".
static const char *check_name(const node *n) { return n->name != nullptr ? n->name : "?"; }

// Argument count clamped to what the node can hold.
static int check_arg_count(const node *n) {
  int count = n->arg_number;
  if (count < 0) return 0;
  return count > MAX_ARG_NUMBER ? MAX_ARG_NUMBER : count;
}

// Element count of argument k; 0 when the node has no such argument.
static int check_arg_elnum_of(const node *n, int k) {
  if (k < 0 || k >= check_arg_count(n) || n->args[k] == nullptr) return 0;
  return n->args[k]->elnum;
}

// The argument digits: the first character of each argument's "%d" count.
static void arg_digits(const node *n, char out[MAX_ARG_NUMBER + 1]) {
  const int count = check_arg_count(n);
  for (int k = 0; k < count; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", check_arg_elnum_of(n, k));
    out[k] = text[0];
  }
  out[count] = '\0';
}

void check_node_line_fun(node *n) {
  const int np = n_pixels;
  int l = n->elnum - 1;
  // The last element's line; an element count outside 1..4 reads the nearest.
  if (l < 0) l = 0;
  if (l > 3) l = 3;
  if (np <= 0) Q_error(8, "%s n_pixels: %d \n", check_name(n), np);
  if (n->line[l] == nullptr) Q_error(8, "%s line[%d] is NULL.\n", check_name(n), l);
  if (np == 1 && n->line[l] != &n->value[l])
    Q_error(8, "%s n_pixels = 1 but line[%d] does not point to value.\n", check_name(n), l);
  if (np > 1) {
    if (n->line[l] == &n->value[l])
      Q_error(8, "%s n_pixels > 1 but line[%d] points to value.\n", check_name(n), l);
    if (n->arg_number == 2 && n->args[0] != nullptr && n->args[1] != nullptr &&
        node_constant_p(n->args[0]) && node_constant_p(n->args[1]))
      Q_error(8, "%s n_pixels > 1 but both args are constant", check_name(n));
  }
}

void check_constant_only_fun(node *n) {
  const int np = n_pixels;
  if (np != 1) Q_error(8, "%s is const only but n_pixels is %d. \n", check_name(n), np);
  if (!node_constant_p(n))
    Q_error(8, "%s is const only but n->constant_p is false. \n", check_name(n));
}

void check_arg_number(node *n, int expected) {
  if (n->arg_number != expected)
    Q_error(8, "%s has arg_number %d expected %d", check_name(n), n->arg_number, expected);
}

void check_return_elnum(node *n, int expected) {
  if (n->elnum == expected) return;
  char digits[MAX_ARG_NUMBER + 1];
  arg_digits(n, digits);
  Q_error(8, "%s_%s has return elnum %d expected %d", check_name(n), digits, n->elnum, expected);
}

void check_arg_elnum(node *n, int k, int expected) {
  const int actual = check_arg_elnum_of(n, k);
  if (actual == expected) return;
  char digits[MAX_ARG_NUMBER + 1];
  arg_digits(n, digits);
  Q_error(7, "%s_%s has arg %d elnum %d, expected %d", check_name(n), digits, k, actual,
          expected);
}

// check_arg_number, check_return_elnum, then each argument in order.
static void check_args(node *n, int count, const int *expected, int ret) {
  check_arg_number(n, count);
  check_return_elnum(n, ret);
  for (int k = 0; k < count; ++k) check_arg_elnum(n, k, expected[k]);
}

void check_1args(node *n, int a0, int ret) {
  const int e[] = {a0};
  check_args(n, 1, e, ret);
}
void check_2args(node *n, int a0, int a1, int ret) {
  const int e[] = {a0, a1};
  check_args(n, 2, e, ret);
}
void check_3args(node *n, int a0, int a1, int a2, int ret) {
  const int e[] = {a0, a1, a2};
  check_args(n, 3, e, ret);
}
void check_4args(node *n, int a0, int a1, int a2, int a3, int ret) {
  const int e[] = {a0, a1, a2, a3};
  check_args(n, 4, e, ret);
}
void check_5args(node *n, int a0, int a1, int a2, int a3, int a4, int ret) {
  const int e[] = {a0, a1, a2, a3, a4};
  check_args(n, 5, e, ret);
}
void check_6args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int ret) {
  const int e[] = {a0, a1, a2, a3, a4, a5};
  check_args(n, 6, e, ret);
}
void check_7args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int ret) {
  const int e[] = {a0, a1, a2, a3, a4, a5, a6};
  check_args(n, 7, e, ret);
}
void check_8args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7,
                 int ret) {
  const int e[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  check_args(n, 8, e, ret);
}
void check_9args(node *n, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7,
                 int a8, int ret) {
  const int e[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
  check_args(n, 9, e, ret);
}

// Compared block by block, so that a varying line stops early and the
// comparison has no branch per value.
static KERNEL_CLONES bool line_uniform_scan(const fix *v, int np) {
  constexpr int BLOCK = 256;
  const fix first = v[0];
  for (int from = 0; from < np; from += BLOCK) {
    const int to = np - from < BLOCK ? np : from + BLOCK;
    fix differ = 0;
    for (int k = from; k < to; ++k) differ |= v[k] ^ first;
    if (differ != 0) return false;
  }
  return true;
}

namespace {
// What line_uniform found (or a kernel noted) for the last few lines of this
// thread, with the pixel loop's step it holds for. One thread-local record,
// so that a look-up costs one thread-local access besides the step.
struct uniform_fact {
  const fix *line = nullptr;
  int np = 0;
  uint64_t step = 0;
  bool uniform = false;
};
constexpr int N_UNIFORM_FACTS = 8;
struct uniform_facts_table {
  uniform_fact facts[N_UNIFORM_FACTS];
  unsigned next = 0;
};
thread_local constinit uniform_facts_table uniform_facts;

// This thread's table, its address taken once: the compiler would otherwise
// ask the dynamic loader for it again at every access of a loop (the
// module is loaded at run time, so each is a call).
inline uniform_facts_table &facts_table() {
  uniform_facts_table *t = &uniform_facts;
  asm("" : "+r"(t));
  return *t;
}

void remember_fact(uniform_facts_table &t, const uniform_fact &f) {
  t.facts[t.next++ % N_UNIFORM_FACTS] = f;
}
}  // namespace

// Within a step of the pixel loop a line is scanned once, however many nodes
// ask (an opaque layer's alpha is the divisor, the condition and the matte
// of several nodes).
bool line_uniform(const fix *v, int np) {
  const uint64_t step = line_facts_step;
  if (step == 0) return line_uniform_scan(v, np);
  uniform_facts_table &t = facts_table();
  for (const uniform_fact &f : t.facts)
    if (f.step == step && f.line == v && f.np == np) return f.uniform;
  const bool uniform = line_uniform_scan(v, np);
  remember_fact(t, {v, np, step, uniform});
  return uniform;
}

void note_line_uniform(const fix *v, int np) {
  const uint64_t step = line_facts_step;
  if (step == 0 || np < 1) return;
  uniform_facts_table &t = facts_table();
  for (uniform_fact &f : t.facts)
    if (f.step == step && f.line == v && f.np == np) {
      f.uniform = true;
      return;
    }
  remember_fact(t, {v, np, step, true});
}
