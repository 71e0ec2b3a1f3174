// The node-function table and the small interface through which the
// catalogue (nodefuns/) defines its entries. Every check reports at level 8;
// all but the combination-count check then abort with code 1, since a broken
// table would bind nodes to wrong kernels.
#include "language/funinfo.h"

#include <cstring>

#include "runtime/abort.h"
#include "runtime/errors.h"

// Builds the table one entry at a time: def_node_fun appends an entry and makes it current, and
// the other def_ calls then write into whichever entry current_fun_info points at. A definition
// therefore starts with def_node_fun, followed by its combinations, names, restrictions and flags.
// The fixed-arity forms only pack their parameters into a local array and hand it to one of three
// static helpers, which compare the arity with the declared one before storing. Combination words
// are filled by OR, so the whole scheme relies on entries starting out as zeros, from static
// storage or from clear_fun_info_array.
fun_info fun_infos[MAX_FUN_NUMBER];
// Number of entries in use, and so also the index that the next def_node_fun fills.
int32_t n_fun_infos = 0;
// Null before the first def_node_fun and after a clear; the setters test for that before they
// write.
fun_info *current_fun_info = nullptr;

// ---- Combination words ---------------------------------------------------
// Word i is arg_type_combos[i]; the result count sits in bits 0-1 and argument
// k's in bits 2k+2 and 2k+3, each stored as count - 1. Shifts are taken
// modulo 32 so that no argument index can shift out of range.

int get_arg_type_combo_return_elnum(const fun_info *fi, int i) {
  // Example: the word 14 (binary 1110) holds 2 in bits 0-1, a result count of 3, and 3 in bits
  // 2-3, a count of 4 for argument 0.
  return static_cast<int>(fi->arg_type_combos[i] & 3u) + 1;
}

// Argument 0 is read at shift 2 and argument 12 at shift 26. A field that was never written reads
// as count 1, because zero stands for 1, so callers have to bound k by arg_number themselves. From
// k = 15 on the shift wraps round to the low fields.
int get_arg_type_combo_arg_elnum(const fun_info *fi, int i, int k) {
  const unsigned shift = static_cast<unsigned>(2 * k + 2) & 31u;
  return static_cast<int>((fi->arg_type_combos[i] >> shift) & 3u) + 1;
}

// The field must still be zero: OR cannot lower or replace a stored count. Writing count 2 (bits
// 01) over count 3 (bits 10) would leave 11, which reads back as 4.
void set_arg_type_combo_return_elnum(fun_info *fi, int i, int elnum) {
  fi->arg_type_combos[i] |= static_cast<uint32_t>(elnum - 1);
}

// Same precondition as for the result count. Example: count 4 for argument 1 ORs in 3 << 4 = 48.
void set_arg_type_combo_arg_elnum(fun_info *fi, int i, int k, int elnum) {
  const unsigned shift = static_cast<unsigned>(2 * k + 2) & 31u;
  fi->arg_type_combos[i] |= static_cast<uint32_t>(elnum - 1) << shift;
}

// ---- The table -----------------------------------------------------------

void clear_fun_info_array() {
  // Zeroing whole entries also resets the combination words and counts, which the OR-based setters
  // and the appending in def_arg_types depend on when the table is filled again.
  memset(fun_infos, 0, sizeof fun_infos);
  n_fun_infos = 0;
  current_fun_info = nullptr;
}

// All checks come before the first write, so a refused definition leaves the table, its count and
// the current entry as they were. Only the name, argument number and category are stored here;
// every other field keeps its zero until a later setter changes it.
void def_node_fun(const char *name, int arg_number, int category) {
  // Tested first because at n_fun_infos == MAX_FUN_NUMBER the next index already lies one past the
  // array.
  if (n_fun_infos >= MAX_FUN_NUMBER) {
    Q_error(8, "ERROR: def_node_funs exceeded MAX_FUN_NUMBER, increase in defuns.");
    abort_to_top_level_cxx(1);
  }
  // The reports, strlen and strcpy below all need a real string, so a null name is defined as an
  // empty one.
  if (name == nullptr) name = "";
  if (arg_number > MAX_ARG_NUMBER || arg_number < 0) {
    Q_error(8, "def_node_fun %s, %d args is > MAX_ARG_NUMBER %d.", name, arg_number,
            MAX_ARG_NUMBER);
    abort_to_top_level_cxx(1);
  }
  // The comparison is >= because strcpy also writes the terminating null: the longest accepted
  // name has MAX_FUN_NAME_LEN - 1 characters.
  if (strlen(name) >= static_cast<size_t>(MAX_FUN_NAME_LEN)) {
    Q_error(8, "def_node_fun %s, name is > MAX_FUN_NAME_LEN.", name);
    abort_to_top_level_cxx(1);
  }
  fun_info *fi = &fun_infos[n_fun_infos];
  current_fun_info = fi;
  strcpy(fi->name, name);
  fi->arg_number = arg_number;
  // Narrowed to 16 bits, so a category has to fit int16_t to be kept unchanged.
  fi->category = static_cast<int16_t>(category);
  n_fun_infos++;
}

// Guards the arity-specific setters. After a def_node_fun that declared 2 arguments, a def_3arg_
// call ends here with both numbers in the report. Passing it also proves that current_fun_info is
// not null, which is why the helpers dereference that pointer without a test of their own.
void check_fun_arg_number(int n) {
  if (current_fun_info == nullptr) {
    Q_error(8, "check_fun_arg_number: no fun_info");
    abort_to_top_level_cxx(1);
  }
  if (current_fun_info->arg_number != n) {
    Q_error(8, "called def_%darg_ but %s def_node_fun said %d args.", n, current_fun_info->name,
            current_fun_info->arg_number);
    abort_to_top_level_cxx(1);
  }
}

// The entry that a setter without an argument-count check changes.
static fun_info *current_entry(const char *op) {
  // These setters have no arity to compare, so the presence of an entry is all that can be
  // verified; op puts the calling setter's name in the report.
  if (current_fun_info == nullptr) {
    Q_error(8, "%s: no fun_info", op);
    abort_to_top_level_cxx(1);
  }
  return current_fun_info;
}

// An element count outside 1..4 would OR stray bits into neighbouring fields
// of the combination word, so it is refused like the other broken definitions.
static void check_elnum(int n, int elnum) {
  // Example of the overlap: a result count of 5 would be stored as 4 (binary 100), setting bit 2,
  // which belongs to argument 0. The report reads current_fun_info, so check_fun_arg_number has to
  // run before this.
  if (elnum < 1 || elnum > 4) {
    Q_error(8, "def_%darg_types %s: element count %d is not 1 to 4.", n, current_fun_info->name,
            elnum);
    abort_to_top_level_cxx(1);
  }
}

// Appends the combination counts[0..n-1] > ret with kernel f to the current
// entry. A combination past MAX_ARG_TYPE_COMBOS is reported and dropped: the
// arrays hold no more.
static void def_arg_types(const int *counts, int n, int ret, node_line_fun f) {
  // The arity check has to come first, since the lines after it use the current entry. All counts
  // are then validated before anything is stored, so a rejected combination never leaves a
  // half-filled word behind.
  check_fun_arg_number(n);
  fun_info *fi = current_fun_info;
  for (int k = 0; k < n; k++) check_elnum(n, counts[k]);
  check_elnum(n, ret);
  // Tested before the setters run, because they would index the arrays with this number. The
  // function returns instead of aborting, so the combinations already stored stay usable and the
  // catalogue carries on.
  if (fi->arg_type_combo_number >= MAX_ARG_TYPE_COMBOS) {
    Q_error(8, "%s: arg_type_combo_number > MAX_ARG_TYPE_COMBOS\n", fi->name);
    return;
  }
  // One index ties the word to its kernel: combo_funs[i] is the kernel for the counts in
  // arg_type_combos[i]. Example: counts 3 and 1 with result 3 give 2 | 2 << 2 | 0 << 4 = 10.
  const int i = fi->arg_type_combo_number;
  set_arg_type_combo_return_elnum(fi, i, ret);
  for (int k = 0; k < n; k++) set_arg_type_combo_arg_elnum(fi, i, k, counts[k]);
  fi->combo_funs[i] = f;
  // Raised last, once word and kernel are both in place. It also moves the next call on to a fresh
  // zero word, as the OR setters require.
  fi->arg_type_combo_number = i + 1;
}

// Names go in by argument position. A second call replaces the earlier names, unlike
// def_arg_types, which appends.
static void def_arg_names(const char *const *names, int n) {
  check_fun_arg_number(n);
  for (int k = 0; k < n; k++) current_fun_info->arg_names[k] = names[k];
}

// Codes are stored as given, one per argument position, with no range check here; only their
// number is compared with the declared arity.
static void def_arg_restrictions(const int *codes, int n) {
  check_fun_arg_number(n);
  for (int k = 0; k < n; k++) current_fun_info->arg_restrictions[k] = codes[k];
}

// Without arguments there is only one possible combination, so slot 0 is written directly and the
// count is set to 1 rather than raised. A result count of 4 gives the word 3.
void def_0arg_fun(int ret, node_line_fun f) {
  check_fun_arg_number(0);
  check_elnum(0, ret);
  fun_info *fi = current_fun_info;
  set_arg_type_combo_return_elnum(fi, 0, ret);
  fi->combo_funs[0] = f;
  fi->arg_type_combo_number = 1;
}

// Registers one kernel for all four element counts, each giving a result of the same count as its
// argument.
void def_standard_1arg_types(node_line_fun f) {
  check_fun_arg_number(1);
  // Needs the check above, as it dereferences the current entry. A later def_1arg_names call can
  // still replace this default name.
  current_fun_info->arg_names[0] = "value";
  def_1arg_types(1, 1, f);
  def_1arg_types(2, 2, f);
  def_1arg_types(3, 3, f);
  def_1arg_types(4, 4, f);
}

// The digits in each parameter name are the two argument counts, and the result takes the larger
// of them: f31 yields 3, f34 yields 4. Pairs of 2 with 3 or 4 are not registered. The calls take
// up to twelve consecutive combination slots in the order written, and unlike the one-argument
// form this sets no argument names.
void def_standard_2arg_types(node_line_fun f11, node_line_fun f22, node_line_fun f21,
                             node_line_fun f12, node_line_fun f33, node_line_fun f31,
                             node_line_fun f13, node_line_fun f44, node_line_fun f41,
                             node_line_fun f14, node_line_fun f34, node_line_fun f43) {
  def_2arg_types(1, 1, 1, f11);
  def_2arg_types(2, 2, 2, f22);
  def_2arg_types(2, 1, 2, f21);
  def_2arg_types(1, 2, 2, f12);
  def_2arg_types(3, 3, 3, f33);
  def_2arg_types(3, 1, 3, f31);
  def_2arg_types(1, 3, 3, f13);
  def_2arg_types(4, 4, 4, f44);
  def_2arg_types(4, 1, 4, f41);
  def_2arg_types(1, 4, 4, f14);
  def_2arg_types(3, 4, 4, f34);
  def_2arg_types(4, 3, 4, f43);
}

// ---- Fixed-arity forms -----------------------------------------------------

void def_1arg_types(int a0, int ret, node_line_fun f) {
  // In this family the number passed on must equal the array's length, since the helper receives a
  // bare pointer and reads exactly that many counts. The array need only last for the call.
  const int counts[] = {a0};
  def_arg_types(counts, 1, ret, f);
}

void def_2arg_types(int a0, int a1, int ret, node_line_fun f) {
  const int counts[] = {a0, a1};
  def_arg_types(counts, 2, ret, f);
}

// Example: counts 4, 1, 4 with result 4 become 3 | 3 << 2 | 0 << 4 | 3 << 6 = 207.
void def_3arg_types(int a0, int a1, int a2, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2};
  def_arg_types(counts, 3, ret, f);
}

void def_4arg_types(int a0, int a1, int a2, int a3, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3};
  def_arg_types(counts, 4, ret, f);
}

void def_5arg_types(int a0, int a1, int a2, int a3, int a4, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4};
  def_arg_types(counts, 5, ret, f);
}

void def_6arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5};
  def_arg_types(counts, 6, ret, f);
}

void def_7arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int ret,
                    node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6};
  def_arg_types(counts, 7, ret, f);
}

void def_8arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int ret,
                    node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  def_arg_types(counts, 8, ret, f);
}

void def_9arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int ret,
                    node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
  def_arg_types(counts, 9, ret, f);
}

void def_10arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                     int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
  def_arg_types(counts, 10, ret, f);
}

void def_11arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                     int a10, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  def_arg_types(counts, 11, ret, f);
}

void def_12arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                     int a10, int a11, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  def_arg_types(counts, 12, ret, f);
}

// The widest form: the result and 13 arguments take 28 bits, the last argument sitting in bits
// 26-27, so bits 28-31 of the word stay zero.
void def_13arg_types(int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                     int a10, int a11, int a12, int ret, node_line_fun f) {
  const int counts[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
  def_arg_types(counts, 13, ret, f);
}

// The names forms follow the same pattern as the counts: array position k is argument k, and the
// literal passed on is both the array length and the arity to verify.
void def_1arg_names(const char *n0) {
  const char *const names[] = {n0};
  def_arg_names(names, 1);
}

void def_2arg_names(const char *n0, const char *n1) {
  const char *const names[] = {n0, n1};
  def_arg_names(names, 2);
}

void def_3arg_names(const char *n0, const char *n1, const char *n2) {
  const char *const names[] = {n0, n1, n2};
  def_arg_names(names, 3);
}

void def_4arg_names(const char *n0, const char *n1, const char *n2, const char *n3) {
  const char *const names[] = {n0, n1, n2, n3};
  def_arg_names(names, 4);
}

void def_5arg_names(const char *n0, const char *n1, const char *n2, const char *n3,
                    const char *n4) {
  const char *const names[] = {n0, n1, n2, n3, n4};
  def_arg_names(names, 5);
}

void def_6arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                    const char *n5) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5};
  def_arg_names(names, 6);
}

void def_7arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                    const char *n5, const char *n6) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6};
  def_arg_names(names, 7);
}

void def_8arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                    const char *n5, const char *n6, const char *n7) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7};
  def_arg_names(names, 8);
}

void def_9arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                    const char *n5, const char *n6, const char *n7, const char *n8) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7, n8};
  def_arg_names(names, 9);
}

void def_10arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                     const char *n5, const char *n6, const char *n7, const char *n8,
                     const char *n9) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7, n8, n9};
  def_arg_names(names, 10);
}

void def_11arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                     const char *n5, const char *n6, const char *n7, const char *n8, const char *n9,
                     const char *n10) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10};
  def_arg_names(names, 11);
}

void def_12arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                     const char *n5, const char *n6, const char *n7, const char *n8, const char *n9,
                     const char *n10, const char *n11) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11};
  def_arg_names(names, 12);
}

void def_13arg_names(const char *n0, const char *n1, const char *n2, const char *n3, const char *n4,
                     const char *n5, const char *n6, const char *n7, const char *n8, const char *n9,
                     const char *n10, const char *n11, const char *n12) {
  const char *const names[] = {n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12};
  def_arg_names(names, 13);
}

// The restriction forms likewise pass one code per argument, so an argument without a special
// restriction still needs a value in its position.
void def_1arg_restrictions(int r0) {
  const int codes[] = {r0};
  def_arg_restrictions(codes, 1);
}

void def_2arg_restrictions(int r0, int r1) {
  const int codes[] = {r0, r1};
  def_arg_restrictions(codes, 2);
}

void def_3arg_restrictions(int r0, int r1, int r2) {
  const int codes[] = {r0, r1, r2};
  def_arg_restrictions(codes, 3);
}

void def_4arg_restrictions(int r0, int r1, int r2, int r3) {
  const int codes[] = {r0, r1, r2, r3};
  def_arg_restrictions(codes, 4);
}

void def_5arg_restrictions(int r0, int r1, int r2, int r3, int r4) {
  const int codes[] = {r0, r1, r2, r3, r4};
  def_arg_restrictions(codes, 5);
}

void def_6arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5) {
  const int codes[] = {r0, r1, r2, r3, r4, r5};
  def_arg_restrictions(codes, 6);
}

void def_7arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6};
  def_arg_restrictions(codes, 7);
}

void def_8arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7};
  def_arg_restrictions(codes, 8);
}

void def_9arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8};
  def_arg_restrictions(codes, 9);
}

void def_10arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8,
                            int r9) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9};
  def_arg_restrictions(codes, 10);
}

void def_11arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8,
                            int r9, int r10) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10};
  def_arg_restrictions(codes, 11);
}

void def_12arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8,
                            int r9, int r10, int r11) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11};
  def_arg_restrictions(codes, 12);
}

void def_13arg_restrictions(int r0, int r1, int r2, int r3, int r4, int r5, int r6, int r7, int r8,
                            int r9, int r10, int r11, int r12) {
  const int codes[] = {r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12};
  def_arg_restrictions(codes, 13);
}

// ---- Image information, callbacks and flags --------------------------------

void def_image_info(int image_arg_index, int images_per_elnum, int extra_images) {
  // Calling this is what marks the entry as an image function. The argument index is kept in a
  // signed byte, so a negative index survives, while the two image counts are kept in unsigned
  // bytes and must lie within 0 to 255.
  fun_info *fi = current_entry("def_image_info");
  fi->image_fun_p = 1;
  fi->image_arg_index = static_cast<int8_t>(image_arg_index);
  fi->images_per_elnum = static_cast<uint8_t>(images_per_elnum);
  fi->extra_images = static_cast<uint8_t>(extra_images);
  // Reset on every call, so a min_images value meant to last has to be stored after
  // def_image_info.
  fi->min_images = 0;
}

// Stores the callback together with a flag that records its presence; the flag is set whatever
// pointer is passed.
void def_need_rect_fun(need_rect_fun f) {
  fun_info *fi = current_entry("def_need_rect_fun");
  fi->need_rect_fun = f;
  fi->has_need_rect_fun = 1;
}

// No companion flag here: the pointer is the only record, and it stays null in an entry that never
// gets a callback.
void def_background_pixel_fun(background_pixel_fun f) {
  current_entry("def_background_pixel_fun")->background_pixel_fun = f;
}

void def_pass_arg_fun(pass_arg_fun f) { current_entry("def_pass_arg_fun")->pass_arg_fun = f; }

void def_never_constant_p() { current_entry("def_never_constant_p")->never_constant_p = 1; }

// Declaring time variation also turns caching off, so a separate def_never_cache_p is not needed.
// never_constant_p is left alone and has to be requested on its own.
void def_time_vary_p() {
  fun_info *fi = current_entry("def_time_vary_p");
  fi->time_vary_p = 1;
  fi->never_cache_p = 1;
}

void def_never_cache_p() { current_entry("def_never_cache_p")->never_cache_p = 1; }

void def_need_other_frames_p() {
  current_entry("def_need_other_frames_p")->need_other_frames_p = 1;
}

// Implies both def_need_other_frames_p and def_need_long_image, so an entry that calls this needs
// neither of them.
void def_use_timewarp_p() {
  fun_info *fi = current_entry("def_use_timewarp_p");
  fi->need_other_frames_p = 1;
  fi->use_timewarp_p = 1;
  fi->need_long_image = 1;
}

void def_get_prev_dest() { current_entry("def_get_prev_dest")->get_prev_dest_p = 1; }

void def_need_long_image() { current_entry("def_need_long_image")->need_long_image = 1; }

void def_need_mipmap() { current_entry("def_need_mipmap")->need_mipmap = 1; }

// Sets the general mipmap flag as well, so code testing only need_mipmap also sees this entry. The
// reverse does not hold: def_need_mipmap leaves need_mipmap_toplevel unchanged.
void def_need_mipmap_toplevel() {
  fun_info *fi = current_entry("def_need_mipmap_toplevel");
  fi->need_mipmap = 1;
  fi->need_mipmap_toplevel = 1;
}

// Like the other flag setters, this only turns a flag on, so their order and repetition within a
// definition do not matter; clear_fun_info_array is what resets them.
void def_ignore_last_arg_value() {
  current_entry("def_ignore_last_arg_value")->ignore_last_arg_value = 1;
}
