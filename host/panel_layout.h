// The layout of an effect's parameter panel (the host's tweaker): one column
// per parameter page, a column for the effect selector and one for the help
// buttons. Widths are estimated from the letters of the texts, never
// measured, so the layout needs no font or drawing context. Also the two
// small rules used when controls and plugs are declared: a slider's notch
// spacing and whether an effect offers the clip mode.
//
// Text units: "l" and "I" count 0.5, "." 0.2, a blank 0.8, "w" and "X" 1.1,
// "W", "M" and "m" 1.3, "i" 1.3, "r" 1.6, every other byte 1. The sum is a
// float; the increments 0.2, 0.3, 0.6, 0.8, 1.1 and 1.3 are added in double
// precision and narrowed after each, 0.5 and 1 are added in float. A width is
// the whole part of the sum times a scale: 9 for titles, 7 for choice texts.
// The title of a name is its name_to_param_title form.
//
// Plain functions over the current render state (current_globals); main
// thread only.
#pragma once

#include <string>

struct Param;
struct genotype;
struct Globals;

// Columns of a panel: column 0 is unused, column c (1 to 7) holds page c - 1;
// the help column may be one further right.
constexpr int PANEL_MAX_COLUMNS = 8;

// The unit sum of text (0 for null).
float text_units(const char *text);
// Whole units of text times scale.
int text_width(const char *text, int scale);
// The title form of a parameter name (name_to_param_title), as a string.
std::string param_title_of(const char *name);
// Width of p's title: 9 x the title's units, plus 9 x the units of "X" for
// a parameter shown in several components, plus 9 x those of "Green" for a
// colour (each term truncated on its own).
int param_title_width(const Param *p);
// Width of p's control including its title; tw is the title width of the
// parameter's column.
int param_width(const Param *p, int tw);
// Notch spacing of a slider over [min, max] for a parameter named name.
float calc_slider_notch(float min, float max, const char *name);
// 1 when the effect offers the clip mode: the record's table has more than
// one input, the effect's default element count for input 1 is above 0, and
// input 1 is not named "Mask".
int has_clip_mode_p(Globals *g, genotype *effect);

// Computes the column widths of the current render state's effect table.
// label: the selector label; effect_names: one name per effect of the table
// (null, or null entries, count as empty names); ignored: unused. Answers the
// label column, the help column and the column count (the help column), and
// fills widths[0 .. n_widths). A page whose name differs from the first
// effect's name for it reports "Page name mismatch: genotype %d has page
// %d='%s', was '%s'" at level 7; the first name stands. Pages beyond the
// last column are not laid out.
void compute_tremor_column_info(const char *label, const char *const *effect_names,
                                const char *ignored, int *label_column, int *help_column,
                                int *column_count, int *widths, int n_widths);
