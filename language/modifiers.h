// Effect modifiers: the optional parenthesised list of words after an effect's
// input list, as in "(def_effect Glow (Source) (rgba_ok share_all) ...)". They
// set the genotype's output alpha mode and the flags that the host adapter,
// the effect table and the render driver read (genotype.h names the bits).
//
// The definition reader calls maybe_read_genotype_modifiers right after the
// input list. Messages go through Q_error at level 8; warnings (an unknown
// word, an unknown z mode, luma_alpha without rgba_ok) let the list go on.
#pragma once

#include "language/genotype.h"

// Input indices that name an input: 0 to MAX_GENOTYPE_INPUTS - 1.
// rgba_ok_for_input takes a bit index of the 8-bit mask: 0 to 7.
constexpr int MAX_RGBA_OK_FOR_INPUT_BIT = 7;

// modifier-list := "(" { modifier-word [ argument ] } ")"
//
// Sets rgba_mode to RGBA_DEFAULT, then reads the list when the next token is
// "(" (any other token is pushed back: there is no list). Returns 0, or -1 at
// the end of the source and after a bad argument. A number outside its range
// is reported, the rest of the list is skipped up to its ")", and -1 tells
// the reader to reject the definition.
int maybe_read_genotype_modifiers(genotype *g);
