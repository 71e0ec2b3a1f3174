// Conversions of effect, input and parameter names (identifiers such as
// glow_amount or Q_Glow) into the titles, plug names, script names and help
// document names that the host shows and uses.
//
// Shared rules: each routine reads a zero-terminated name and writes its
// result, zero-terminated, into `out`, which the caller provides, and returns
// `out`. Character classes are those of the C library's default locale
// ("printable" includes the blank). Unless a routine says otherwise the result
// is never longer than the name, so strlen(name) + 1 bytes are enough; the
// routines that can grow the text state their bound.
#pragma once

// Every '_' becomes a blank.
char *replace_underscores_with_spaces(const char *name, char *out);
// Drops every '_' and upper-cases the first character and the one after each
// run of underscores: blur_amount gives BlurAmount.
char *capitalize(const char *name, char *out);
// Keeps only letters and digits.
char *name_to_id(const char *name, char *out);
// '_' becomes a blank; other printable characters stay; the rest is dropped.
char *name_to_title(const char *name, char *out);
// Only an '_' at index 1 (after the product letter, as in Q_) becomes a blank;
// every other printable character stays: Q_Glow_Two gives "Q Glow_Two".
char *name_to_plugin_title(const char *name, char *out);
// "mask" in any letter case gives "Q_Mask" (out needs 7 bytes); any other name
// loses its '_', blank and non-printable characters.
char *name_to_input_title(const char *name, char *out);
// A spaced title: a leading "Q_" becomes "Q. ", '_' a blank, "NTSC" followed
// by more text gets a blank after it, and a lower-to-upper case change gets a
// blank before the upper-case letter. A null name gives "". The result is at
// most 2 * strlen(name) characters: out needs 2 * strlen(name) + 1 bytes.
char *name_to_title_with_spaces(const char *name, char *out);
// name_to_title_with_spaces of the name without a leading "Q_" (same bound).
char *name_to_param_page_title(const char *name, char *out);
// The parameter's plug name in lower camel case: blur_amount gives
// blurAmount. The name "shift" gives "shift_"; a null name gives "".
// out needs strlen(name) + 2 bytes.
char *name_to_param_title(const char *name, char *out);
// A title-case spaced title with every '%' doubled, for use as a printf
// format: mix_50% gives "Mix 50%%". out needs 2 * strlen(name) + 1 bytes.
char *name_to_param_title_double_percents(const char *name, char *out);
// Keeps letters, digits and '_' (a leading digit stays).
char *make_legal_c_identifier(const char *name, char *out);

// The longest working text of get_docfile_name; longer texts are cut.
constexpr int DOCFILE_NAME_MAX = 127;
// The stem of an effect's help document. plugin_name starts with the
// two-character product prefix, which is skipped; the rest is the node name.
// With with_effect zero the stem is the node name without '_' and blanks;
// otherwise it is effect_name without '_' and blanks, except for the node
// types ScanLines, FlysEye and ZFog, whose stem names the node type first.
// title_out, when not null, receives the working text. The working text holds
// at most DOCFILE_NAME_MAX characters, so out and title_out need
// DOCFILE_NAME_MAX + 1 bytes.
char *get_docfile_name(const char *effect_name, const char *plugin_name, int with_effect,
                       char *out, char *title_out);

// A six-character identifier unique within the process: a fixed letter and
// the first five characters of the name after a leading "Q_", padded with
// '_'; on a clash the last character is replaced by '0' to '9'. When all ten
// variants are taken the clash is reported at level 9 and out becomes "".
// out needs 7 bytes.
char *unique_substring(const char *name, char *out);
// Adds id to the process-wide list of identifiers handed out: 1 when added,
// 0 when it was already there. Entries live until the process ends.
int add_unique_name(const char *id);
