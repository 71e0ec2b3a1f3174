// Prints the node-function table in the form described in nodefuns/dump.h,
// naming every function pointer, so that the built catalogue can be compared
// with a listing written from its definition.
#include "nodefuns/dump.h"

#include <cstdio>

#include "nodefuns/kernel_decls.h"
#include "nodefuns/nodefuns.h"

namespace {

// Turns the node-function table into text and function pointers back into names. Three constant
// tables pair each known pointer with its spelling, one table per pointer type, and the lookups
// scan them in order. dump_fun_info builds one entry's block from its fields and those lookups,
// and dump_fun_infos joins the blocks under a count line. Field order, separators and spellings
// are fixed, because the output is compared as text.
struct named_line_fun {
  node_line_fun fun;
  const char *name;
};

// The kernel lists hold no commas, so the macro adds one after each entry: X(abs_x) becomes
// {abs_x, "abs_x"}, in the table. A kernel added to a list in kernel_decls.h gets its name here
// without further work.
#define VZ_NAME_ENTRY(name) {name, #name},
const named_line_fun line_fun_names[] = {
    VZ_NODE_KERNELS(VZ_NAME_ENTRY) VZ_NEED_RECT_RULES(VZ_NAME_ENTRY)};
#undef VZ_NAME_ENTRY

struct named_bg_fun {
  background_pixel_fun fun;
  const char *name;
};

// Redefined without the trailing comma, since the two tables below write their own.
#define VZ_NAME_ENTRY(name) {name, #name}
// Kept by hand, like the pass-through table: a rule that is installed but not listed here prints
// as "?".
const named_bg_fun bg_fun_names[] = {
    VZ_NAME_ENTRY(copy_from_arg0),
    VZ_NAME_ENTRY(scale_arg0_by_arg3),
    VZ_NAME_ENTRY(scale_arg0_by_arg4),
    VZ_NAME_ENTRY(scale_arg0_by_arg5),
    VZ_NAME_ENTRY(scale_arg0_by_arg7),
    VZ_NAME_ENTRY(scale_arg0_by_arg8),
    VZ_NAME_ENTRY(zero_background_pixel_fun),
    VZ_NAME_ENTRY(half_background_pixel_fun),
    VZ_NAME_ENTRY(edge_dist_background_pixel_fun),
    VZ_NAME_ENTRY(gamma_background_pixel_fun),
    VZ_NAME_ENTRY(warped_noise_background_pixel_fun),
};

struct named_pass_fun {
  pass_arg_fun fun;
  const char *name;
};

const named_pass_fun pass_fun_names[] = {
    VZ_NAME_ENTRY(pass_arg0),
    VZ_NAME_ENTRY(coerce_pass_arg_fun),
    VZ_NAME_ENTRY(element_pass_arg_fun),
    VZ_NAME_ENTRY(add_pass_arg_fun),
    VZ_NAME_ENTRY(subtract_pass_arg_fun),
    VZ_NAME_ENTRY(rotate_pass_arg_fun),
    VZ_NAME_ENTRY(warp_rel_pass_arg_fun),
    VZ_NAME_ENTRY(vmult_pass_arg_fun),
    VZ_NAME_ENTRY(mult_pass_arg_fun),
    VZ_NAME_ENTRY(divide_pass_arg_fun),
    VZ_NAME_ENTRY(expt_pass_arg_fun),
    VZ_NAME_ENTRY(mult_add_pass_arg_fun),
    VZ_NAME_ENTRY(screen_pass_arg_fun),
    VZ_NAME_ENTRY(sat_scale_pass_arg_fun),
    VZ_NAME_ENTRY(interp_pass_arg_fun),
    VZ_NAME_ENTRY(dissolve_pass_arg_fun),
    VZ_NAME_ENTRY(if_plus_pass_arg_fun),
    VZ_NAME_ENTRY(if_gt_pass_arg_fun),
    VZ_NAME_ENTRY(if_eq_pass_arg_fun),
    VZ_NAME_ENTRY(if_has_alpha_pass_arg_fun),
    VZ_NAME_ENTRY(comp_rgba1_pass_arg_fun),
    VZ_NAME_ENTRY(v3_to_v4_if4_pass_arg_fun),
    VZ_NAME_ENTRY(v3_to_v4_if4_a_pass_args_fun),
    VZ_NAME_ENTRY(posterize_pass_arg_fun),
    VZ_NAME_ENTRY(blur_pass_arg_fun),
    VZ_NAME_ENTRY(noise2_pass_arg_fun),
    VZ_NAME_ENTRY(warp_pass_arg_fun),
    VZ_NAME_ENTRY(no_pass_vars_pass_arg_fun),
    VZ_NAME_ENTRY(stamps_pass_arg_fun),
    VZ_NAME_ENTRY(hairs_pass_arg_fun),
};
#undef VZ_NAME_ENTRY

// A pointer's name for the listing: "(none)" for null, "?" when unknown.
std::string shown(const char *name, bool null) {
  // Null is passed in separately because a null name means something else: the pointer is set but
  // stands in no table.
  if (null) return "(none)";
  return name != nullptr ? name : "?";
}

}  // namespace

const char *node_fun_name(node_line_fun f) {
  // A linear scan is enough for a listing. A null pointer matches no entry, so it gives null just
  // as an unknown one does.
  for (const auto &e : line_fun_names)
    if (e.fun == f) return e.name;
  return nullptr;
}

const char *background_pixel_fun_name(background_pixel_fun f) {
  for (const auto &e : bg_fun_names)
    if (e.fun == f) return e.name;
  return nullptr;
}

const char *pass_arg_fun_name(pass_arg_fun f) {
  for (const auto &e : pass_fun_names)
    if (e.fun == f) return e.name;
  return nullptr;
}

std::string dump_fun_info(const fun_info *fi, int index) {
  char buf[64];
  std::string out = std::to_string(index) + " " + fi->name + "\n";

  out += "  args: ";
  // With no arguments the loop below does not run, and this text is the whole list.
  if (fi->arg_number <= 0) out += "(none)";
  // The second bound keeps the index within the argument arrays should the count exceed
  // MAX_ARG_NUMBER.
  for (int k = 0; k < fi->arg_number && k < MAX_ARG_NUMBER; k++) {
    if (k > 0) out += ", ";
    out += fi->arg_names[k] != nullptr ? fi->arg_names[k] : "?";
    // Code 0 is left out, so warp prints "image 32, coords 64, wrap 16, filter 16" while both
    // arguments of v2 appear as bare names.
    if (fi->arg_restrictions[k] != 0) out += " " + std::to_string(fi->arg_restrictions[k]);
  }
  out += "\n";

  // The mask keeps the low 16 bits, so a negative 16-bit category does not print its extended
  // sign: -32768 shows as 0x8000 and not 0xffff8000.
  snprintf(buf, sizeof buf, "  category: 0x%x\n", static_cast<unsigned>(fi->category) & 0xffffu);
  out += buf;

  // The order of this array is the order in the listing, so moving a row changes the text of
  // entries that have several flags set.
  const struct {
    bool set;
    const char *name;
  } flags[] = {
      {fi->never_constant_p != 0, "never_constant_p"},
      {fi->time_vary_p != 0, "time_vary_p"},
      {fi->has_need_rect_fun != 0, "has_need_rect_fun"},
      {fi->need_other_frames_p != 0, "need_other_frames_p"},
      {fi->use_timewarp_p != 0, "use_timewarp_p"},
      {fi->get_prev_dest_p != 0, "get_prev_dest_p"},
      {fi->never_cache_p != 0, "never_cache_p"},
      {fi->need_long_image != 0, "need_long_image"},
      {fi->need_mipmap != 0, "need_mipmap"},
      {fi->need_mipmap_toplevel != 0, "need_mipmap_toplevel"},
      {fi->ignore_last_arg_value != 0, "ignore_last_arg_value"},
  };
  std::string flag_list;
  for (const auto &f : flags) {
    if (!f.set) continue;
    if (!flag_list.empty()) flag_list += ", ";
    flag_list += f.name;
  }
  out += "  flags: " + (flag_list.empty() ? std::string("-") : flag_list) + "\n";

  if (fi->image_fun_p) {
    // A negative index means that no argument is the image, and prints as "none".
    const std::string arg =
        fi->image_arg_index < 0 ? std::string("none") : std::to_string(fi->image_arg_index);
    out += "  image: " + arg + " / " + std::to_string(fi->images_per_elnum) + " / " +
           std::to_string(fi->extra_images) + "\n";
  } else {
    out += "  image: -\n";
  }

  std::string callbacks;
  // Unset callbacks are skipped altogether, so shown gets false for its null flag and yields a
  // name or "?". The later two add "; " only when something precedes them.
  if (fi->need_rect_fun != nullptr)
    callbacks += "need-rect " + shown(node_fun_name(fi->need_rect_fun), false);
  if (fi->background_pixel_fun != nullptr) {
    if (!callbacks.empty()) callbacks += "; ";
    callbacks +=
        "background " + shown(background_pixel_fun_name(fi->background_pixel_fun), false);
  }
  if (fi->pass_arg_fun != nullptr) {
    if (!callbacks.empty()) callbacks += "; ";
    callbacks += "pass-arg " + shown(pass_arg_fun_name(fi->pass_arg_fun), false);
  }
  out += "  callbacks: " + (callbacks.empty() ? std::string("-") : callbacks) + "\n";

  for (int i = 0; i < fi->arg_type_combo_number && i < MAX_ARG_TYPE_COMBOS; i++) {
    out += "  ";
    // The counts are single digits written without separators: warp on a grey image gives "1221>1
    // warp_x221". An entry without arguments starts at ">".
    for (int k = 0; k < fi->arg_number && k < MAX_ARG_NUMBER; k++)
      out += std::to_string(get_arg_type_combo_arg_elnum(fi, i, k));
    out += ">" + std::to_string(get_arg_type_combo_return_elnum(fi, i)) + " ";
    // A combination without a kernel prints "(none)", which keeps it apart from the "?" of a
    // kernel not in the table.
    out += shown(node_fun_name(fi->combo_funs[i]), fi->combo_funs[i] == nullptr) + "\n";
  }
  return out;
}

std::string dump_fun_infos() {
  std::string out = "n_fun_infos " + std::to_string(n_fun_infos) + "\n";
  // The count line shows n_fun_infos as it stands, while the loop also stops at MAX_FUN_NUMBER.
  // The newline before each block makes the blank line, so none follows the last.
  for (int i = 0; i < n_fun_infos && i < MAX_FUN_NUMBER; i++)
    out += "\n" + dump_fun_info(&fun_infos[i], i);
  return out;
}
