// The effect definition writer: genotypes as text, one block per genotype,
// for inspection and for the effc tool.
#include "language/writer.h"

#include "runtime/errors.h"
#include "runtime/files.h"

namespace {

// One write_node_tree call: how many items are left to print, and whether
// running out has been reported.
struct tree_writer {
  FILE *f;
  long items_left;
  bool stopped;
};

void stop_writing(tree_writer &w, const char *message, long limit) {
  if (!w.stopped) Q_error(8, message, limit);
  w.stopped = true;
}

// tree := " (" name { tree } ")" | " " value | " [" value { " " value } "]" | " " name
void write_tree(tree_writer &w, const node *n, int depth) {
  if (w.stopped) return;
  if (depth > MAX_NODE_TREE_DEPTH) {
    stop_writing(w, "write_node_tree: tree deeper than %ld.", MAX_NODE_TREE_DEPTH);
    return;
  }
  if (w.items_left-- <= 0) {
    stop_writing(w, "write_node_tree: tree of more than %ld items, not written further.",
                 WRITE_NODE_TREE_MAX_ITEMS);
    return;
  }
  if (!n) {
    Q_error(8, "write_node_tree: unknown node type.");
    return;
  }
  switch (n->type) {
    case NODE_FUNCTION:
      fprintf(w.f, " (%s", n->name ? n->name : "");
      for (int k = 0; k < n->arg_number && k < MAX_ARG_NUMBER; k++)
        write_tree(w, n->args[k], depth + 1);
      fputs(")", w.f);
      break;
    case NODE_CONSTANT:
      if (n->elnum <= 1) {
        fprintf(w.f, " %.6g", (double)((float)n->value[0] * (1.0f / 4096.0f)));
      } else {
        fputs(" [", w.f);
        for (int e = 0; e < n->elnum && e < 4; e++)
          fprintf(w.f, e ? " %.6g" : "%.6g", (double)((float)n->value[e] * (1.0f / 4096.0f)));
        fputs("]", w.f);
      }
      break;
    case NODE_INPUT:
    case NODE_OUTPUT:
      fprintf(w.f, " %s", n->name ? n->name : "");
      break;
    default:
      Q_error(8, "write_node_tree: unknown node type.");
      break;
  }
}

}  // namespace

void write_node_tree(FILE *f, node *n) {
  tree_writer w{f, WRITE_NODE_TREE_MAX_ITEMS, false};
  write_tree(w, n, 0);
}

// block := "(def " name "\n" "  dest =" tree "\n" ")" "\n"
void write_genotype_block(FILE *f, genotype *g) {
  fprintf(f, "(def %s\n", g->name.empty() ? "noname" : g->name.c_str());
  fputs("  dest =", f);
  if (g->n_nodes > 0 && g->nodes) write_node_tree(f, &g->nodes[0]);
  fputs("\n)\n", f);
}

void write_genotype(FILE *f, genotype *g) {
  write_genotype_block(f, g);
  close_file(f);
}

void save_genotypes_to_file(genotype **gs, int n, const char *path) {
  FILE *f = open_file(path, "w", OPEN_FILE_ABORT | OPEN_FILE_REPORT);
  if (!f) return;
  fprintf(f, "%s Number of defs: %d.\n\n", "//", n);
  for (int i = 0; i < n; i++) {
    fputs("\n", f);
    if (gs[i]) write_genotype_block(f, gs[i]);
  }
  close_file(f);
}
