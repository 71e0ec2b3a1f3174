// Parameter options: the parenthesised list that may follow a parameter's
// default in a definition, as in "match_level=.5(min .01 slider_max 1
// hold_level)". Options set the parameter's kind, range, slider, popup items,
// screen mode and widget requests, and lay out the parameter panel: pages
// (columns) and collapsible groups.
//
// The reader calls maybe_read_param_info_for_node_i right after a parameter
// assignment; it reads the list and then finishes the parameter and the page
// layout. Messages go through Q_error at level 8 unless said otherwise. Any
// failure makes the reader reject the whole definition. Page and group
// tables never grow past MAX_GENOTYPE_PAGES and MAX_PARAM_GROUP_NUMBER: an
// option that would need more is reported and fails.
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "language/param.h"

// --- Reader state (process-wide, main thread) -----------------------------

// The group opened by "group_start" and not yet closed, or null. The reader
// clears it at the start and end of every definition.
extern group *current_param_group;
// The spacing set by "param_hspace" and "param_vspace"; 0 at start-up and
// kept from one definition to the next. New pages take these values.
extern int16_t current_param_hspace;
extern int16_t current_param_vspace;

// option-list := "(" { option } ")"
//
// Reads the option list of node i (the node just assigned) when the node is
// a constant with a parameter; otherwise returns 0 without reading. Returns
// 0 on success, -1 after an error or at the end of the source, 1 after a bad
// widget enable number.
int maybe_read_param_info_for_node_i(genotype *g, int i);

// Adds a widget request at the head of p's widget list. The strings are
// copied when given (null stays null); param_name is a copy of p's name;
// widget_flags gets WIDGET_ENABLE_HERE from here and enable_default & 3 in
// bits 1-2.
void add_param_widget_data(Param *p, const char *widget_name, const char *widget_type,
                           const char *part_name, int default_number, int enable_number, int here,
                           const char *use_wenable, int enable_default);

// Creates n_filler filler pages and then a page named name (copied) for p,
// all with the current spacing. 0, or -1 after reporting that the genotype
// would have more than MAX_GENOTYPE_PAGES pages.
int setup_param_page(Param *p, node *n, genotype *g, const char *name, int n_filler);

// Height of p in panel rows: n_channels * 1.4 for a popup, n_channels * 0.66
// for a boolean, otherwise 2.5 for two channels and 1.0 for any other count.
float param_space_of_node(Param *p);
