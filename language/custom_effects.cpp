// The custom-effect headers of the configuration file and their cache.
#include "language/custom_effects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "language/config.h"
#include "language/reader.h"
#include "language/source.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/quoted_files.h"

namespace {

// The cache: -1 until the configuration file was read.
custom_genotype_info *custom_infos = nullptr;
int custom_infos_count = -1;

// Copies src into a field of size bytes, cut to fit: true when it was cut.
bool copy_cut(char *field, int size, const char *src) {
  size_t n = strlen(src);
  bool cut = n >= (size_t)size;
  if (cut) n = (size_t)size - 1;
  memcpy(field, src, n);
  field[n] = '\0';
  return cut;
}

// Makes an open file the character source for the scope; closes it and puts
// the previous source back at the end (also when an abort unwinds).
class file_scope {
 public:
  explicit file_scope(FILE *f) : file_(f) {
    save_parser_state(&saved_);
    reading_from_file_ptr = f;
  }
  ~file_scope() {
    reading_from_file_ptr = nullptr;
    close_file(file_);
    restore_parser_state(&saved_);
  }
  file_scope(const file_scope &) = delete;
  file_scope &operator=(const file_scope &) = delete;

 private:
  parser_state saved_;
  FILE *file_;
};

}  // namespace

// header := "(" ("def_effect" | "define") name "(" { input-name } ")" ...
int get_custom_genotype_infos(const char *path, custom_genotype_info **out) {
  *out = nullptr;
  FILE *f = open_config_text(path);
  if (!f) return 0;
  file_scope scope(f);
  quoted_file_scope quoted(path, f);

  custom_genotype_info *infos = nullptr;
  int count = 0;
  char name[READER_TOKEN_SIZE];
  while (read_to_next_def(name, sizeof name) == 0) {
    auto *grown = (custom_genotype_info *)realloc_check_fun(
        infos, 0, (int)((count + 1) * sizeof(custom_genotype_info)));
    if (!grown) {
      Q_error(8, "Out of memory while reading custom plug-in %s \n", name);
      break;
    }
    infos = grown;
    custom_genotype_info *rec = &infos[count];
    memset(rec, 0, sizeof *rec);
    if (copy_cut(rec->name, CUSTOM_NAME_SIZE, name))
      Q_error(7, "Custom plug-in name %s is too long; only its first %d characters are used.\n",
              name, CUSTOM_NAME_SIZE - 1);

    if (read_token_check("(", "") != 0) {
      Q_error(8, "Error while reading custom plug-in %s \n", rec->name);
      break;
    }
    bool eof = false;
    while (rec->n_inputs < CUSTOM_MAX_INPUTS) {
      char token[TOKEN_BUFFER_SIZE];
      if (read_token(token, sizeof token) != 0) {
        eof = true;
        break;
      }
      if (strcmp(token, ")") == 0) break;
      if (copy_cut(rec->input_names[rec->n_inputs], CUSTOM_INPUT_NAME_SIZE, token))
        Q_error(7,
                "Custom plug-in %s: input name %s is too long; only its first %d characters are "
                "used.\n",
                rec->name, token, CUSTOM_INPUT_NAME_SIZE - 1);
      rec->n_inputs++;
    }
    if (eof) {
      Q_error(8, "Eof while reading custom plug-in %s \n", rec->name);
      break;
    }
    // After four names the rest of the list is left for the search of the
    // next definition to skip.
    count++;
  }
  if (count == 0 && infos) {
    free(infos);
    infos = nullptr;
  }
  *out = infos;
  return count;
}

int maybe_get_custom_genotype_infos() {
  if (custom_infos_count == -1) {
    custom_infos_count = get_custom_genotype_infos(get_config_file_path(), &custom_infos);
  }
  return custom_infos_count;
}

custom_genotype_info *get_custom_genotype_info_n(int n) {
  int count = maybe_get_custom_genotype_infos();
  if (n < 0 || n >= count) return nullptr;
  return &custom_infos[n];
}

void free_custom_genotype_infos() {
  if (custom_infos) free(custom_infos);
  custom_infos = nullptr;
  custom_infos_count = -1;
}
