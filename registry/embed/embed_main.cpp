// vz_embed_texts: the build step that writes the registry's text arrays.
//
//   vz_embed_texts <output.cpp> <texts.vzfx>...
//
// Reads the text files in the order given, checks them (embed_texts.h) and
// writes the C++ source. The output is replaced only when its contents
// change, so an unchanged text set does not rebuild the library. Exit status
// 0 on success, 1 after a reported error (the output is left alone).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry/embed/embed_texts.h"

namespace {

bool read_whole_file(const char *path, std::string *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return true;
}

const char *base_name(const char *path) {
  const char *name = path;
  for (const char *c = path; *c; c++)
    if (*c == '/') name = c + 1;
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "Usage: vz_embed_texts output.cpp texts.vzfx...\n");
    return 1;
  }
  std::vector<EmbedNode> nodes;
  for (int i = 2; i < argc; i++) {
    std::string contents;
    if (!read_whole_file(argv[i], &contents)) {
      fprintf(stderr, "vz_embed_texts: can't read %s\n", argv[i]);
      return 1;
    }
    std::string error = embed_parse_file(contents, base_name(argv[i]), nodes);
    if (!error.empty()) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::string error = embed_check_nodes(nodes);
  if (!error.empty()) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::string source = embed_generate_source(nodes);
  std::string old;
  if (read_whole_file(argv[1], &old) && old == source) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) {
    fprintf(stderr, "vz_embed_texts: can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
