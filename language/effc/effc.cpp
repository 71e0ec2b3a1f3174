// effc: reads effect definition files the way the plug-in does (preprocessor,
// then the reader) and prints each genotype through the writer, with every
// message the reader gives, in the order they come. Tests compare its output
// with golden files; reviewers use it to see what a definition reads as.
//
//   effc [--small] [--nodes] [--compile] file...
//     --small    use the small test table of node functions instead of the
//                full catalogue
//     --nodes    after each genotype, list its nodes, parameters, pages,
//                groups, inputs and flags
//     --compile  run the compile passes after reading (kernel binding and
//                the rest), as the plug-in does; without it a genotype is
//                printed as read
//
// effc_small, built from the same source with EFFC_SMALL_TABLE_ONLY, knows
// only the small table and links nothing beyond the language library; the
// tests run it, so they never wait for the full catalogue to link.
//
// Output: per file a "// file:" line, then per definition an empty line, the
// messages (one line each: "! <level>: <text>", newlines shown as \n) and the
// genotype block, or "(no genotype for <name>)". A summary line ends each
// file. Exit status: 0 when every definition read, 1 when one was rejected,
// 2 for a usage or file error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "language/effc/small_catalogue.h"
#include "language/language.h"
#include "runtime/abort.h"
#include "runtime/errors.h"

namespace {

int print_message(int level, const char *text) {
  std::string line;
  for (const char *c = text; *c; c++) {
    if (*c == '\n')
      line += "\\n";
    else
      line += *c;
  }
  printf("! %d: %s\n", level, line.c_str());
  return 0;
}

const char *type_name(int type) {
  switch (type) {
    case NODE_UNSET: return "cleared";
    case NODE_CONSTANT: return "constant";
    case NODE_FUNCTION: return "function";
    case NODE_INPUT: return "input";
    case NODE_OUTPUT: return "output";
    default: return "?";
  }
}

const char *or_dash(const char *s) { return s && *s ? s : "-"; }

void print_param(const Param *p, int index) {
  printf("  param %d %s: type %d channels %d/%d", index, or_dash(p->name), p->type, p->n_channels,
         p->ui_channels);
  printf(" defaults %g %g %g %g", p->defaults[0], p->defaults[1], p->defaults[2], p->defaults[3]);
  printf(" values %g %g %g %g", p->values[0], p->values[1], p->values[2], p->values[3]);
  printf(" min %g max %g slider %g %g step %g", p->min, p->max, p->slider_min, p->slider_max,
         p->step);
  printf(" flags 0x%02x popup 0x%02x mode 0x%02x group_flags 0x%02x page_flags 0x%02x", p->flags,
         p->popup_flags, p->mode_flags, p->group_flags, p->page_flags);
  printf(" page %d group %d\n", p->page, p->group);
  for (int k = 0; k < 4; k++)
    if (p->default_exprs[k]) printf("    default_expr %d \"%s\"\n", k, p->default_exprs[k]);
  if (p->n_state_names > 0) {
    printf("    state_names %d:", p->n_state_names);
    for (int k = 0; k < MAX_STATE_NAMES; k++)
      if (p->state_names[k])
        printf(" \"%s\"", p->state_names[k]);
      else
        printf(" |");
    printf("\n");
  }
  for (const ParamWidgetData *w = p->widgets; w; w = w->next)
    printf("    widget %s part %s name %s use_wenable %s default %d enable %d flags 0x%02x\n",
           or_dash(w->widget_type), or_dash(w->part_name), or_dash(w->widget_name),
           or_dash(w->use_wenable), w->default_number, w->enable_number, w->widget_flags);
}

void print_details(const genotype *g) {
  printf("  inputs %d:", g->n_inputs);
  for (const std::string &s : g->input_names) printf(" %s", s.empty() ? "-" : s.c_str());
  printf("\n  rgba_mode %d rgba_ok_for_input 0x%02x copy_alpha_z_input %d", g->rgba_mode,
         g->rgba_ok_for_input, g->copy_alpha_z_input);
  printf(" flags 0x%02x effect_flags 0x%02x more_flags 0x%02x", g->flags, g->effect_flags,
         g->more_flags);
  printf(" effect_popup_name %s pixel_aspect_param %d\n", or_dash(g->effect_popup_name),
         g->pixel_aspect_param);
  printf("  nodes %d\n", g->n_nodes);
  for (int i = 0; i < g->n_nodes; i++) {
    const node *n = &g->nodes[i];
    printf("  %d %s", i, type_name(n->type));
    if (n->type == NODE_UNSET && !n->name) {
      printf("\n");
      continue;
    }
    printf(" %s elnum %d", or_dash(n->name), n->elnum);
    if (n->type == NODE_FUNCTION) {
      printf(" args");
      for (int k = 0; k < n->arg_number; k++) printf(" %d", n->arg_index[k]);
      printf(" value_args %d", n->n_value_args);
    }
    if (n->type == NODE_INPUT) printf(" var %d", n->var_index);
    if (n->type == NODE_CONSTANT)
      printf(" value %d %d %d %d", n->value[0], n->value[1], n->value[2], n->value[3]);
    if (n->param_index) printf(" param %d", n->param_index);
    printf("\n");
  }
  for (int k = 0; k < g->n_params; k++) print_param(g->params[k], k + 1);
  for (int k = 0; k < g->n_pages; k++)
    printf("  page %d \"%s\" flags 0x%02x space %d %d\n", k, g->pages[k].name ? g->pages[k].name : "",
           g->pages[k].flags, g->pages[k].hspace, g->pages[k].vspace);
  for (int k = 0; k < g->n_groups; k++)
    printf("  group %d %s enclosing %d\n", g->groups[k].index, or_dash(g->groups[k].name),
           g->groups[k].enclosing ? g->groups[k].enclosing->index : -1);
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Reads and prints every definition of one file. -1 when the file does not
// read, else the number of rejected definitions.
int read_file_definitions(const char *path, bool details) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "effc: can't open %s\n", path);
    return -1;
  }
  std::vector<char> text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text.insert(text.end(), chunk, chunk + got);
  fclose(f);
  text.push_back('\0');

  printf("// file: %s\n", base_name(path));
  fflush(stdout);
  if (remove_comments_and_false_if_statements(text.data(), path) != 0) return -1;
  open_reading_from_string(text.data());

  int count = 0;
  int rejected = 0;
  char name[TOKEN_BUFFER_SIZE];
  while (read_to_next_def(name, sizeof name) == 0) {
    printf("\n");
    genotype *g = nullptr;
    try {
      g = read_genotype_1(name);
    } catch (const VerorudaZuradOzudazuru &abort) {
      printf("! abort %d\n", abort.code);
    }
    if (g) {
      write_genotype_block(stdout, g);
      if (details) print_details(g);
      free_genotype(g);
    } else {
      printf("(no genotype for %s)\n", name);
      rejected++;
    }
    count++;
  }
  reading_from_string = nullptr;
  reading_from_string_length = 0;
  reading_from_position = 0;
  printf("\n// %d definitions, %d rejected.\n", count, rejected);
  fflush(stdout);
  return rejected;
}

}  // namespace

int main(int argc, char **argv) {
  bool small = false;
  bool details = false;
  bool compile = false;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--small") == 0)
      small = true;
    else if (strcmp(argv[i], "--nodes") == 0)
      details = true;
    else if (strcmp(argv[i], "--compile") == 0)
      compile = true;
    else if (argv[i][0] == '-' && argv[i][1] != '\0')
      files.clear(), files.push_back(nullptr), i = argc;
    else
      files.push_back(argv[i]);
  }
  if (files.empty() || !files[0]) {
    fprintf(stderr, "Usage: effc [--small] [--nodes] [--compile] file...\n");
    return 2;
  }

  Q_set_err_handler(print_message);
  try {
#ifdef EFFC_SMALL_TABLE_ONLY
    (void)small;
    def_small_node_funs();
#else
    if (small)
      def_small_node_funs();
    else
      def_all_node_funs();
#endif
  } catch (const VerorudaZuradOzudazuru &) {
    fprintf(stderr, "effc: the node-function table could not be built\n");
    return 2;
  }
  tables_initialized_p = 1;
  if (compile) install_compile_passes();

  int status = 0;
  for (const char *path : files) {
    int rejected = read_file_definitions(path, details);
    if (rejected < 0) return 2;
    if (rejected > 0) status = 1;
  }
  return status;
}
