// A readable listing of the node-function table, one block per entry:
//
//   <index> <name>
//     args: <name> [<restriction code>], ...      "(none)" without arguments
//     category: 0x<hex>
//     flags: <flag>, ...                          "-" when none is set
//     image: <arg> / <planes per element> / <extra planes>   "-" for line functions
//     callbacks: need-rect <f>; background <f>; pass-arg <f> "-" when none is set
//     <combination> <kernel>                      one line each, e.g. "31>3 add_xx"
//
// preceded by the line "n_fun_infos <count>" and separated by blank lines.
// nodefuns/tests/catalogue.golden holds what the built catalogue must print.
#pragma once

#include <string>

#include "language/funinfo.h"

// The name of a kernel or need-rect rule of nodefuns/kernel_decls.h, of a
// background-pixel rule or of a pass-through rule; null when unknown.
const char *node_fun_name(node_line_fun f);
const char *background_pixel_fun_name(background_pixel_fun f);
const char *pass_arg_fun_name(pass_arg_fun f);

// One entry's block, without the blank line that separates blocks.
std::string dump_fun_info(const fun_info *fi, int index);
// The whole table as described above.
std::string dump_fun_infos();
