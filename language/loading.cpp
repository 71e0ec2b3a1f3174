// Loading definitions from texts and files, the "#ref" inclusion through the
// all-definitions table, and the tovan renaming. Every loader saves the
// character source on entry and puts it back on exit (an abort included).
#include "language/loading.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "language/param.h"
#include "language/preproc.h"
#include "language/reader.h"
#include "language/source.h"
#include "platform/shown.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/quoted_files.h"
#include "runtime/strings.h"

// Turns definition texts into genotypes: a loader makes a string or file the process-wide
// character source, moves to a definition's name and hands the rest to read_genotype_1. For
// "#ref", set_all_defs_string_and_table has to run first; it joins up to two preprocessed files
// into one text and indexes the definition names. goto_def then jumps to a name, and
// read_genotype_ref reads that definition's assignments into the caller's genotype. The table's
// entries point into the joined text, so they are valid only as long as that text is.
char *all_defs_string = nullptr;
char **all_defs_table = nullptr;
int32_t all_defs_table_length = 0;

namespace {

// Saves the character source for the scope and puts it back at the end;
// with a file, the file is the source for the scope and is closed at the end.
class source_scope {
 public:
  explicit source_scope(FILE *f = nullptr) : file_(f) {
    // Saved before the file pointer changes, so that the destructor brings back the outer source
    // and not this one.
    save_parser_state(&saved_);
    reading_from_file_ptr = f;
  }
  ~source_scope() {
    // Cleared before the file is closed, so the source never refers to a closed file; the restore
    // comes last and brings back the outer file or string.
    reading_from_file_ptr = nullptr;
    if (file_) close_file(file_);
    restore_parser_state(&saved_);
  }
  source_scope(const source_scope &) = delete;
  source_scope &operator=(const source_scope &) = delete;

 private:
  parser_state saved_;
  FILE *file_;
};

}  // namespace

// --- Definitions from texts and files ----------------------------------------

genotype *make_genotype_from_string(const char *text) {
  if (!text) {
    Q_error(8, "make_genotype_from_string: text is NULL.");
    return nullptr;
  }
  source_scope scope;
  open_reading_from_string(text);
  char name[READER_TOKEN_SIZE];
  if (read_to_next_def(name, sizeof name) != 0) {
    Q_error(8, "Eof reading genotype define from string.");
    return nullptr;
  }
  return read_genotype_1(name);
}

// definition := "(" "def_effect" name ...
genotype *read_genotype() {
  // No source_scope here: the tokens are taken from the caller's source, which stays wherever
  // reading stopped, also after a failure.
  char token[READER_TOKEN_SIZE];
  if (read_token(token, sizeof token) != 0) return nullptr;
  if (strcmp(token, "(") != 0) {
    Q_error(8, "read_genotype: expected '(def_' but got '%s'", token);
    return nullptr;
  }
  if (read_token(token, sizeof token) != 0) return nullptr;
  if (strncmp(token, "def_", 4) != 0) {
    Q_error(8, "read_genotype: expected 'def_' but got '%s'", token);
    return nullptr;
  }
  if (strcmp(token, "def_effect") != 0) return nullptr;
  char name[READER_TOKEN_SIZE];
  if (read_token(name, sizeof name) != 0) return nullptr;
  return read_genotype_1(name);
}

genotype *load_nth_genotype_in_file(const char *path, int n) {
  if (n < 0) {
    Q_error(8, "load_nth_genotype_in_file: negative definition index %d.", n);
    return nullptr;
  }
  FILE *f = open_config_file(path ? path : "", "r", OPEN_FILE_REPORT);
  if (!f) return nullptr;
  source_scope scope(f);
  // Declared after scope and so destroyed before it, while f is still open.
  quoted_file_scope quoted(path, f);
  char name[READER_TOKEN_SIZE];
  // Each pass stops after one more definition name. With n = 2 the first two names are read and
  // overwritten, and the third is left in name for the reader.
  for (int i = 0; i <= n; i++)
    if (read_to_next_def(name, sizeof name) != 0) return nullptr;
  return read_genotype_1(name);
}

genotype *load_genotype_with_name(const char *path, const char *name) {
  const char *wanted = name ? name : "";
  FILE *f = open_config_file(path ? path : "", "r", OPEN_FILE_REPORT);
  if (!f) return nullptr;
  source_scope scope(f);
  quoted_file_scope quoted(path, f);
  char found[READER_TOKEN_SIZE];
  // A definition with another name is passed over without being read into a genotype; of several
  // with the same name, the first is taken.
  while (read_to_next_def(found, sizeof found) == 0)
    if (strcmp(found, wanted) == 0) return read_genotype_1(found);
  Q_error(8, "The effect named '%s' was not found in file %s.", wanted, platform_shown(path ? path : "").c_str());
  return nullptr;
}

// --- "#ref" and the all-definitions table -----------------------------------

int goto_def(const char *name) {
  if (!all_defs_table || !all_defs_string) {
    Q_error(8, "goto_def: no all_defs_table! \n");
    return -1;
  }
  if (!name || !*name) return -1;
  for (int i = 0; i < all_defs_table_length; i++) {
    // An entry is not a string of its own but runs on into the rest of the text, so a plain strcmp
    // would compare far more than the name.
    if (strcmp_until_space(all_defs_table[i], name) != 0) continue;
    // The text is opened again only when it is not already the source; otherwise moving the
    // position is enough.
    if (reading_from_string != all_defs_string || reading_from_file_ptr) {
      reading_from_file_ptr = nullptr;
      open_reading_from_string(all_defs_string);
    }
    // For an entry 120 characters into the text and a name of 4 characters, the position becomes
    // 124.
    set_reading_from_position((int32_t)(all_defs_table[i] - all_defs_string) +
                              (int32_t)strlen(name));
    return 0;
  }
  return -1;
}

namespace {

// The names whose assignments are being read, innermost last: a "#ref"
// that names one of them again would never end.
std::vector<std::string> refs_being_read;

struct ref_nesting {
  explicit ref_nesting(const char *name) { refs_being_read.emplace_back(name); }
  ~ref_nesting() { refs_being_read.pop_back(); }
  ref_nesting(const ref_nesting &) = delete;
  ref_nesting &operator=(const ref_nesting &) = delete;
};

}  // namespace

int read_genotype_ref(const char *name, genotype *g) {
  const char *wanted = name ? name : "";
  // Only names reached through "#ref" are listed, not the definition a loader started with. If A
  // refers to B and B back to A, loading A lists B, then A, and the second "#ref" to B is refused.
  for (const std::string &outer : refs_being_read)
    if (outer == wanted) {
      Q_error(8, "#ref %s: the definition refers to itself.", wanted);
      return -1;
    }
  // Listed before any assignment is read, so nested references see it, and removed on every way
  // out.
  ref_nesting nesting(wanted);
  // The whole source is saved, not only the position: the definition that
  // holds the "#ref" may be read from a file or another text.
  source_scope scope;
  if (goto_def(wanted) != 0) {
    Q_error(8, "Did not find reference to %s. \n", wanted);
    return -1;
  }
  int r;
  // 0 means that another assignment may follow and 1 that the list has ended; other values are
  // failures. Nothing here takes back assignments already read into g.
  do {
    r = read_genotype_assignment(g);
  } while (r == 0);
  return r == 1 ? 0 : -1;
}

namespace {

// Reads the file at path into buffer (which has room for size bytes and a
// terminator) and preprocesses it: the length of the text that remains, or
// -1 after a report. which is 1 or 2 for the messages.
int32_t read_defs_file(const char *path, int which, char *buffer, int32_t size) {
  const std::string shown = platform_shown(path);
  std::string why;
  FILE *f = open_config_file(path, "rb", 0, &why, nullptr, (int64_t)size);
  if (!f) {
    const int e = errno;
    Q_error(8, "Error reading from %s (trying to read %d bytes, got err %d)\n", shown.c_str(), (int)size, e);
    Q_error(8, "%s: %s", which == 1 ? "Can't read from file" : "Can't read enough data from file", why.c_str());
    return -1;
  }
  size_t got = fread(buffer, 1, (size_t)size, f);
  bool failed = ferror(f) != 0;
  // Kept at once, because fclose may change errno before the message is made.
  int err = errno;
  fclose(f);
  if (failed) {
    if (which == 1)
      Q_error(8, "Error reading from %s (trying to read %d bytes, got err %d)\n", shown.c_str(), (int)size,
              (int)got);
    else
      Q_error(8, "Error reading from %s (trying to read %d bytes, got %d)\n", shown.c_str(), (int)size,
              (int)got);
    Q_error(8, "%s: %s", which == 1 ? "Can't read from file" : "Can't read enough data from file",
            strerror(err));
    return -1;
  }
  if ((int32_t)got != size)
    Q_error(7, "Warning: stat on %s reports %d bytes, actually read %d.\n", shown.c_str(), (int)size,
            (int)got);
  // Placed after the bytes really read, which may be fewer than size; the caller leaves room for
  // this extra byte.
  buffer[got] = '\0';
  // A text the preprocessor refuses (reported there) fails the load.
  quoted_file_scope quoted(path);
  if (remove_comments_and_false_if_statements(buffer, path) != 0) return -1;
  // Measured again because preprocessing may have shortened the text; the caller puts the next
  // file at this length.
  return (int32_t)strlen(buffer);
}

}  // namespace

int set_all_defs_string_and_table(const char *path1, const char *path2) {
  free_all_defs_string_and_table();
  const char *paths[2] = {path1, path2};
  int64_t sizes[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    if (!paths[k]) continue;
    struct stat st;
    if (stat(paths[k], &st) != 0) {
      Q_error(8, "Can't stat file %d: %s: %s", k + 1, platform_shown(paths[k]).c_str(), strerror(errno));
      return -1;
    }
    sizes[k] = st.st_size;
    printf("%s length is %d\n", platform_shown(paths[k]).c_str(), (int)st.st_size);
  }
  // Summed in 64 bits and checked before the sizes are narrowed to int for the allocation and the
  // reads.
  if (sizes[0] + sizes[1] + 1 > 0x7fffffff) {
    Q_error(8, "set_all_defs_string_and_table: the definition files are too large.");
    return -1;
  }
  // One terminator byte is enough for two files, because the second text starts on the first one's
  // terminator.
  char *text = (char *)malloc_check_fun((int)(sizes[0] + sizes[1] + 1), 0, 0);
  int32_t used = 0;
  text[0] = '\0';
  for (int k = 0; k < 2; k++) {
    if (!paths[k]) continue;
    // With sizes 100 and 50 the buffer has 151 bytes. If the first text shrinks to 80, the second
    // is read at offset 80 and the two stay contiguous.
    int32_t n = read_defs_file(paths[k], k + 1, text + used, (int32_t)sizes[k]);
    if (n < 0) {
      free_check_fun(text, 0, 0);
      return -1;
    }
    used += n;
  }
  // Published only once both files have been read, so a failure above leaves the text and table
  // null.
  all_defs_string = text;
  set_all_defs_table();
  printf("all_defs_table_length is %d \n", (int)all_defs_table_length);
  return 0;
}

void set_all_defs_table() {
  if (all_defs_table) free_check_fun(all_defs_table, 0, 0);
  all_defs_table = nullptr;
  all_defs_table_length = 0;
  if (!all_defs_string) return;
  source_scope scope;
  open_reading_from_string(all_defs_string);
  // The first pass only counts, to size the table; the second starts again from position 0 and
  // records the names.
  int32_t count = 0;
  while (search_for_2tokens("(", "def") == 0) count++;
  if (count == 0) return;
  all_defs_table = (char **)malloc_check_fun((int)(count * sizeof(char *)), 0, 0);
  set_reading_from_position(0);
  for (int32_t i = 0; i < count && search_for_2tokens("(", "def") == 0; i++) {
    // The entry has to point at the first character of the name, since goto_def compares from
    // there and adds the name's length to it.
    read_past_whitespace();
    all_defs_table[i] = all_defs_string + get_reading_from_position();
    // Grows with each stored entry, so the length covers only pointers that have been set, even if
    // the second pass finds fewer.
    all_defs_table_length = i + 1;
  }
  set_reading_from_position(0);
}

void free_all_defs_string_and_table() {
  if (all_defs_table) free_check_fun(all_defs_table, 0, 0);
  if (all_defs_string) free_check_fun(all_defs_string, 0, 0);
  // Nulling the pointers makes a repeated call harmless and lets goto_def report that there is no
  // table.
  all_defs_table = nullptr;
  all_defs_string = nullptr;
  all_defs_table_length = 0;
}

void install_genotype_ref_reader() { set_genotype_ref_fun(read_genotype_ref); }

// --- The tovan build ---------------------------------------------------------

genotype *maybe_rename_inputs_and_params_tovan(genotype *g) {
  if (!g) return g;
  bool input_renamed = false;
  for (std::string &in : g->input_names)
    if (in == "Mask" || in == "Mirel_Mask") {
      in = "Q._Mask";
      input_renamed = true;
    }
  // old name       new name
  static const struct {
    const char *from, *to;
  } renames[] = {{"invert_mask", "invert_q_mask"}, {"blur_mask", "blur_q_mask"}};
  for (int i = 0; i < g->n_params && i < MAX_GENOTYPE_PARAMS; i++) {
    Param *p = g->params[i];
    if (!p || !p->name) continue;
    for (const auto &r : renames) {
      if (strcmp(p->name, r.from) != 0) continue;
      if (!input_renamed && !(p->mode_flags & PARAM_IGNORE))
        Q_error(7, "*** ? changing param %s to %s \n", r.from, r.to);
      // Only a name the parameter owns is freed. The new name is an allocated copy, so the flag is
      // cleared below to mark it as owned.
      if (!(p->flags & PARAM_NAME_NOT_OWNED)) free_check_fun(p->name, 0, 0);
      p->name = malloc_copy_string_func(r.to, 0, 0, 0);
      p->flags &= (uint8_t)~PARAM_NAME_NOT_OWNED;
      // p->name has just been replaced, so the remaining renames are not tried on it.
      break;
    }
  }
  return g;
}
