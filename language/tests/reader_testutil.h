// Helpers shared by the reader, modifier, option and writer tests: the small
// node-function table, reading a definition from a string, and the writer's
// text of a genotype.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "language/effc/small_catalogue.h"
#include "language/nodestore.h"
#include "language/reader.h"
#include "language/source.h"
#include "language/writer.h"
#include "runtime/abort.h"

namespace readertest {

struct genotype_deleter {
  void operator()(genotype *g) const { free_genotype(g); }
};
using GenotypePtr = std::unique_ptr<genotype, genotype_deleter>;

// Builds the small node-function table and lets the reader read.
inline void use_small_catalogue() {
  def_small_node_funs();
  tables_initialized_p = 1;
}

// Makes text the character source (text must outlive the reading).
inline void read_from(const std::string &text) { open_reading_from_string(text.c_str()); }

// Reads the first definition of text the way the loaders do: up to its
// name, then read_genotype_1. The source is cleared afterwards.
inline GenotypePtr read_def(const std::string &text) {
  read_from(text);
  char name[TOKEN_BUFFER_SIZE];
  genotype *g = nullptr;
  if (read_to_next_def(name, sizeof name) == 0) g = read_genotype_1(name);
  reading_from_string = nullptr;
  reading_from_string_length = 0;
  reading_from_position = 0;
  return GenotypePtr(g);
}

// What fn writes to a stream, as a string.
template <class F>
std::string written(F fn) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  fn(f);
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// The writer's block of g.
inline std::string dump(genotype *g) {
  return written([g](FILE *f) { write_genotype_block(f, g); });
}

// The abort code fn throws, or 0 when it returns.
template <class F>
int abort_code(F fn) {
  try {
    fn();
  } catch (const VerorudaZuradOzudazuru &e) {
    return e.code;
  }
  return 0;
}

}  // namespace readertest
