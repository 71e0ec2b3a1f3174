// Loading definitions: the entry points that find a definition in a text or
// a file and hand it to the reader (reader.h), the "#ref" inclusion of
// another definition's assignments through a table of all definitions, and
// the renaming of the mask input and mask parameters for the tovan build.
//
// Principles shared by these functions:
// - Messages go through Q_error at level 8 unless said otherwise; what was
//   wrong inside a definition is told by the reader's own messages.
// - The loaders return null on every failure and never end the process.
// - They use the process-wide character source. A loader that opens a file
//   or a string puts the source back as it found it when it is done, also
//   when an abort unwinds through it, and closes its file on every path.
// - Main thread only.
#pragma once

#include <cstdint>

#include "language/genotype.h"

// --- Definitions from texts and files ----------------------------------------

// Makes text the character source, finds its first definition ("(" followed
// by "def_effect" or "define") and reads it. At the end of the text:
// "Eof reading genotype define from string." and null. A null text is
// reported and gives null.
genotype *make_genotype_from_string(const char *text);
// From the current source: "(" (else "read_genotype: expected '(def_' but got
// '%s'"), a word beginning with "def_" (else "read_genotype: expected 'def_'
// but got '%s'"), which must be "def_effect" (else null without a message),
// and the name; then the definition. The end of the source gives null.
genotype *read_genotype();
// Definition n (0 is the first) of the file at path; null when the file
// cannot be opened (reported) or holds n definitions or fewer (not
// reported). A negative n is reported and gives null.
genotype *load_nth_genotype_in_file(const char *path, int n);
// The first definition of the file at path whose name is name; when none
// is: "The effect named '%s' was not found in file %s." and null.
genotype *load_genotype_with_name(const char *path, const char *name);

// --- "#ref" and the all-definitions table -----------------------------------

// The preprocessed text of one or two definition files, and one pointer into
// it per "(" "def" form, at the definition's name.
extern char *all_defs_string;
extern char **all_defs_table;
extern int32_t all_defs_table_length;

// The "#ref" assignment: reads the assignments of the definition called name
// in the all-definitions text into g, up to its closing ")", and puts the
// source back where it was. 0, or -1 after "Did not find reference to %s. \n"
// (no table, or no such definition), after "#ref %s: the definition refers to
// itself." (a "#ref" inside the definitions it names), or a failed
// assignment.
int read_genotype_ref(const char *name, genotype *g);
// Makes the all-definitions text the source, positioned just after the name
// of the definition called name: 0, or -1 when there is none. Without a
// table it reports "goto_def: no all_defs_table! \n" and returns -1.
int goto_def(const char *name);
// Loads the all-definitions text from one or two files (either path may be
// null), preprocesses each, and builds the table; prints "%s length is %d\n"
// per file and "all_defs_table_length is %d \n" on standard output. 0, or
// -1 when a file's size cannot be taken ("Can't stat file 1: %s") or a read
// fails ("Error reading from %s (trying to read %d bytes, got err %d)\n");
// the previous text and table are dropped either way. A short read warns at
// level 7 ("Warning: stat on %s reports %d bytes, actually read %d.\n") and
// uses what was read.
int set_all_defs_string_and_table(const char *path1, const char *path2);
// Builds all_defs_table from all_defs_string.
void set_all_defs_table();
void free_all_defs_string_and_table();
// Makes read_genotype_ref the reader's "#ref" reader.
void install_genotype_ref_reader();

// --- The tovan build ---------------------------------------------------------

// Input names "Mask" and "Mirel_Mask" become "Q._Mask"; parameters named
// "invert_mask" and "blur_mask" become "invert_q_mask" and "blur_q_mask"
// (reported at level 7 with "*** ? changing param %s to %s \n" when no input
// was renamed and the parameter is not ignored). Returns g.
genotype *maybe_rename_inputs_and_params_tovan(genotype *g);
