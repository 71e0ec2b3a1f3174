// Widget requests and widget creation: gathering a genotype's widget
// requests (the widget options of its parameters) into one record per
// widget, giving each widget a boolean "Show" parameter, and creating the
// widget objects of a dispatcher from the records.
//
// Principles shared by these functions:
// - Inconsistent requests are reported at level 7 and resolved (the first
//   name, type and enable name win; the last default wins); gathering never
//   fails. Requests that do not fit the records (an instance number of 20 or
//   more, a 13th part, a 21st implicit widget) are reported at level 7 and
//   ignored.
// - Unknown widget types and base types without a creation row are reported
//   at level 8 and get no widget.
// - The genotype keeps the widget count and the Show parameters
//   (n_widget_slots, widget_slots) and frees them with itself; the records
//   themselves are kept here, by genotype, until the next gathering.
//   Widgets hold their own reference to their Show parameter.
// - User-interface thread only.
#pragma once

#include <cstdint>

#include "language/genotype.h"
#include "widgets/dispatcher.h"

constexpr int MAX_WIDGETS_PER_EFFECT = 20;
constexpr int MAX_WIDGET_PARTS = 12;

// Bits of widget_info flags.
constexpr uint8_t WIDGET_INFO_DEFAULT_ON = 0x01;
constexpr uint8_t WIDGET_INFO_DEFAULT_GIVEN = 0x02;

// One gathered widget. The names point into the requests and parameters.
struct widget_info {
  const char *type_name;     // widget type, e.g. "ellipse_scale4"; null when none
  const char *widget_name;   // null when unnamed
  const char *enable_name;   // the widget whose enable switch this one follows; null when none
  ParamWidgetData *parts[MAX_WIDGET_PARTS];  // in the order gathered
  Param *enable_param;       // the "Show" parameter (owned by the genotype), or null
  Param *wenable_here;       // the parameter whose request carried the wenable-here flag
  int8_t n_parts;
  uint8_t index;
  uint8_t flags;             // WIDGET_INFO_*
};

// The base type of a widget type name (58 pairs), or null.
const char *get_widget_base_type_name(const char *type_name);
// The 58 (widget type, base type) pairs, ending with a null pair.
extern const char *const widget_type_table[59][2];

// Gathers G's widget records; stores the count and the records; returns the count.
int get_all_widgets_info(genotype *g);
// The records of the last gathering of g (count in *n; null when none).
widget_info *get_genotype_widgets_info(genotype *g, int *n);
// Gives every gathered widget but those of base type center a new "Show"
// parameter, replacing (and releasing) the one it had.
void create_wenable_params_for_genotype(genotype *g);
// Appends G's widgets to D, or to a new dispatcher when D is null; returns it.
widgets::WidgetDispatcher *create_widgets_for_genotype(genotype *g, widgets::WidgetDispatcher *d);

namespace widgets {

typedef Widget *(*widget_factory)(const char *type_name, const char *name, Param *enable, int n,
                                  ParamWidgetData **parts);
struct widget_creation_row {
  const char *base_name;
  widget_factory factory;
  const char *key_part;  // null for none
};
extern const widget_creation_row widget_creation_info[12];
// The row of a base type, or null.
const widget_creation_row *get_widget_creation_info_elt(const char *base_name);

}  // namespace widgets
