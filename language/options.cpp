// The option list of a parameter assignment: the option table, the readers of
// options with arguments (ranges, popup items, widgets, pages, groups) and the
// finishing steps that place the parameter on a page.
#include "language/options.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "language/reader.h"
#include "language/source.h"
#include "language/user_abort.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/memory.h"

// Reads the optional parenthesised list after a constant node and stores what it says in the
// node's Param. maybe_read_param_info_for_node_i drives the loop and sends each word to the widget
// reader, to the popup item reader or, by way of the option table, to apply_option. A nonzero
// result from one of these ends the list at once. The open group and the spacing are globals, so
// they last from one parameter to the next until an option changes them. Once the list is closed,
// the driver settles the slider bounds, the page and the order of the popup names.
group *current_param_group = nullptr;
int16_t current_param_hspace = 0;
int16_t current_param_vspace = 0;

namespace {

constexpr float UNBOUNDED = 1000000.0f;  // the "no limit" of ranges and sliders
// set_screen_mode compares the step with this value to recognise one that was not chosen, so an
// explicit step of 0.001 counts as untouched too.
constexpr float DEFAULT_STEP = 0.001f;   // the step a new parameter gets

// What an option word does.
enum option_kind {
  OPT_ANGLE,             // min -UNBOUNDED, max UNBOUNDED, step 0.1
  OPT_MIN,               // number or "*"
  OPT_MAX,               // number
  OPT_SLIDER_MIN,        // number
  OPT_SLIDER_MAX,        // number
  OPT_SLIDER_RANGE,      // two numbers
  OPT_STEP,              // number
  OPT_BUTTON,            // one token, ignored
  OPT_POPUP,             // type popup; item names follow
  OPT_RADIO,             // radio popup; item names follow
  OPT_BOOLEAN,           // type boolean
  OPT_POINTER_SET,       // popup_flags |= PARAM_POPUP_POINTER_SET
  OPT_SCREEN,            // screen mode = value
  OPT_NORMALIZE_SCALE,   // screen mode 5 with a number
  OPT_FILE_POPUP,        // data-file popup, popup_flags |= value
  OPT_INT,               // type int, step 1
  OPT_SHARED,            // flags |= PARAM_SHARED
  OPT_NOT_SHARED,        // flags &= ~PARAM_SHARED
  OPT_COLOR,             // type colour, one user-interface channel
  OPT_HSPACE,            // integer: current horizontal spacing
  OPT_VSPACE,            // integer: current vertical spacing
  OPT_PAGE,              // a page or column
  OPT_GROUP_START,       // opens a group
  OPT_GROUP_END,         // closes the open group
  OPT_DOC_GROUP,         // page_flags |= PARAM_DOC_GROUP
  OPT_DOC_GROUP_NAME,    // a documentation group
  OPT_AUTOTRANS,         // transition kind value
  OPT_SET_HOLD_LEVEL,    // the "Set Hold Level" button
  OPT_MODE_FLAG,         // mode_flags |= value
  OPT_NONE,              // accepted, no effect
};

struct option_word {
  const char *word;
  bool prefix;  // matches any word that begins with it
  option_kind kind;
  int value;
};

// word                      prefix  kind                value
const option_word option_words[] = {
    {"angle", true, OPT_ANGLE, 0},
    {"min", false, OPT_MIN, 0},
    {"max", false, OPT_MAX, 0},
    {"slider_min", false, OPT_SLIDER_MIN, 0},
    {"slider_max", false, OPT_SLIDER_MAX, 0},
    {"slider_range", false, OPT_SLIDER_RANGE, 0},
    {"step", false, OPT_STEP, 0},
    {"button", false, OPT_BUTTON, 0},
    {"popup", false, OPT_POPUP, 0},
    {"radio", false, OPT_RADIO, 0},
    {"boolean", false, OPT_BOOLEAN, 0},
    {"pointer_set", false, OPT_POINTER_SET, 0},
    {"screen", false, OPT_SCREEN, 1},
    {"screen_center", false, OPT_SCREEN, 2},
    {"screen_center0", false, OPT_SCREEN, 3},
    {"normalize", false, OPT_SCREEN, 4},
    {"normalize_scale", false, OPT_NORMALIZE_SCALE, 5},
    {"screen_to_norm", false, OPT_SCREEN, 6},
    {"screen_center_to_norm", false, OPT_SCREEN, 7},
    {"lens_flare_names", false, OPT_FILE_POPUP, PARAM_POPUP_FROM_FILE | PARAM_POPUP_LENS_FLARES},
    {"glare_names", false, OPT_FILE_POPUP, PARAM_POPUP_FROM_FILE | PARAM_POPUP_GLARES},
    {"neg_film_names", false, OPT_FILE_POPUP, PARAM_POPUP_FROM_FILE | PARAM_POPUP_NEG_FILMS},
    {"print_film_names", false, OPT_FILE_POPUP, PARAM_POPUP_FROM_FILE | PARAM_POPUP_PRINT_FILMS},
    {"int", false, OPT_INT, 0},
    {"shared", false, OPT_SHARED, 0},
    {"not_shared", false, OPT_NOT_SHARED, 0},
    {"color", false, OPT_COLOR, 0},
    {"param_hspace", false, OPT_HSPACE, 0},
    {"param_vspace", false, OPT_VSPACE, 0},
    {"page", false, OPT_PAGE, 0},
    {"page_open", false, OPT_PAGE, 0},
    {"column", true, OPT_PAGE, 0},
    {"group_start", true, OPT_GROUP_START, 0},
    {"group_end", false, OPT_GROUP_END, 0},
    {"doc_group", false, OPT_DOC_GROUP, 0},
    {"doc_group_name", false, OPT_DOC_GROUP_NAME, 0},
    {"autotrans", false, OPT_AUTOTRANS, 1},
    {"autotrans_hermite", false, OPT_AUTOTRANS, 2},
    {"autotrans_spline", false, OPT_AUTOTRANS, 2},
    {"set_hold_level", false, OPT_SET_HOLD_LEVEL, 0},
    {"hold_level", false, OPT_MODE_FLAG, PARAM_HOLD_LEVEL},
    {"ignore", false, OPT_MODE_FLAG, PARAM_IGNORE},
    {"hr", false, OPT_NONE, 0},
    {"percent", false, OPT_NONE, 0},
    {"only_if_full_frames", false, OPT_NONE, 0},
};

// The first matching row wins, so an exact word that begins with a prefix word has to stand above
// the prefix row. "column_n_top" finds the "column" row, while "minimum" finds nothing because
// "min" must match in full.
const option_word *find_option_word(const char *token) {
  for (const option_word &o : option_words) {
    size_t len = strlen(o.word);
    if (o.prefix ? strncmp(token, o.word, len) == 0 : strcmp(token, o.word) == 0) return &o;
  }
  return nullptr;
}

// One option list being read.
struct option_state {
  genotype *g;
  Param *p;
  node *n;
  bool state_names_mode;  // "popup" or "radio" seen, no "widget" since
  bool page_defined;      // a page or column was created for p by this list
};

const char *effect_of(const option_state &st) { return st.g->name.c_str(); }
const char *param_name(const Param *p) { return p->name ? p->name : ""; }

char *copy_string(const char *s) { return malloc_copy_string_func(s ? s : "", 0, 0, 0); }

// The old string is freed before the copy is made, so s must not point into the string held by the
// slot.
void replace_string(char **slot, const char *s) {
  if (*slot) free_check_fun(*slot, 0, 0);
  *slot = s ? copy_string(s) : nullptr;
}

bool token_is(const char *token, const char *word) { return strcmp(token, word) == 0; }

// Reads the number argument of an option. 0 with the value; -1 at the end of
// the source or, after reporting message (with the effect name and the
// token) at level, for a token that is not a number.
int read_number_arg(const option_state &st, float *out, int level, const char *message) {
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!string_to_float(token, out)) {
    Q_error(level, message, effect_of(st), token);
    return -1;
  }
  return 0;
}

// One popup item name (state-name mode); token is the item or the opening
// quote of a quoted one.
int read_state_name(option_state &st, const char *token) {
  // Takes one item and stores it once per channel, at slots s * c to s * c + c - 1. The item count
  // then goes up by one, which is what gives the next item its place.
  Param *p = st.p;
  char item[MAX_QUOTED_STRING_LEN + 1];
  if (token_is(token, "\"")) {
    if (read_string_1(item, MAX_QUOTED_STRING_LEN) != 0) return -1;
  } else {
    safe_strcpy(item, token, sizeof item);
  }
  int c = p->n_channels;
  int s = p->n_state_names;
  // With 2 channels and 3 items stored, the new item would take slots 6 and 7. The bound keeps at
  // least one slot free for a closing null. An item that does not fit is dropped and the list goes
  // on.
  if (c + c * s > MAX_STATE_NAMES - 1) {
    Q_error(8, "%s %s state_name overflow: %s.", effect_of(st), param_name(p), item);
    return 0;
  }
  // Underscores let an unquoted item contain spaces: Soft_Light is shown as "Soft Light". Quoted
  // items are changed in the same way.
  for (char *q = item; *q; q++)
    if (*q == '_') *q = ' ';
  for (int k = 0; k < c; k++) {
    // The element's name is asked for as for any per-channel label (a count
    // it cannot name is reported); the item itself gets no suffix.
    char suffix[16];
    set_elnum_name(suffix, k, c);
    replace_string(&p->state_names[s * c + k], item);
  }
  p->n_state_names = (int8_t)(s + 1);
  // The value of a popup is an item index, so the maximum follows the last item: three items give
  // 2. This replaces a "max" given earlier in the list.
  p->max = (float)s;
  p->step = 0.01f;
  return 0;
}

// widget := "widget" kind["." part] ["name" name] ["wenable" ("here" | n) |
//           "use_wenable" name] ["default_off" | "default_on"] [n]
// 0, -1 at the end of the source, 1 after a bad enable number.
int read_widget(option_state &st) {
  // Each optional part reads one token and pushes it back if it belongs to something else, so the
  // parts are recognised only in the order of the grammar. The widget is added as the last step,
  // and a list that breaks off earlier leaves p without it.
  Param *p = st.p;
  char kind[READER_TOKEN_SIZE];
  if (read_definition_token(kind, sizeof kind) == -1) return -1;
  std::string type = kind;
  std::string part = param_name(p);
  // "cross_circle.center" gives type "cross_circle" and part "center". Without a dot the part is
  // the parameter's own name.
  if (const char *dot = strchr(kind, '.')) {
    type.assign(kind, (size_t)(dot - kind));
    part = dot + 1;
  }

  char token[READER_TOKEN_SIZE];
  std::string widget_name;
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (token_is(token, "name")) {
    if (read_definition_token(token, sizeof token) == -1) return -1;
    widget_name = token;
  } else {
    unread_token(token);
  }

  int enable_number = -1;
  int here = 0;
  std::string use_wenable;
  bool have_use_wenable = false;
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (token_is(token, "wenable")) {
    if (read_definition_token(token, sizeof token) == -1) return -1;
    if (token_is(token, "here")) {
      here = 1;
    } else if (!read_decimal_int(token, &enable_number)) {
      Q_error(8, "Syntax error reading widget %s enable in %s.%s: bad number\n", widget_name.c_str(),
              effect_of(st), param_name(p));
      // The driver stops at any nonzero value and passes it on, so its caller sees 1 here rather
      // than -1.
      return 1;
    }
  } else if (token_is(token, "use_wenable")) {
    if (read_definition_token(token, sizeof token) == -1) return -1;
    use_wenable = token;
    have_use_wenable = true;
  } else {
    unread_token(token);
  }

  int enable_default = -1;
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (token_is(token, "default_off"))
    enable_default = 0;
  else if (token_is(token, "default_on"))
    enable_default = 1;
  else
    unread_token(token);

  int default_number = -1;
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!read_decimal_int(token, &default_number)) {
    // Set again so that "no number given" does not depend on what a failed read leaves in the
    // variable. The token is the next option or the closing parenthesis.
    default_number = -1;
    unread_token(token);
  }

  add_param_widget_data(p, widget_name.c_str(), type.c_str(), part.c_str(), default_number,
                        enable_number, here, have_use_wenable ? use_wenable.c_str() : nullptr,
                        enable_default);
  return 0;
}

// Returns -1 so that a caller can report and fail in one statement.
int report_too_many_pages(const genotype *g) {
  Q_error(8, "too many pages (%d is max) in %s: fix in genotype.h", MAX_GENOTYPE_PAGES,
          g->name.c_str());
  return -1;
}

// page := ("page" | "page_open") name | column-word ["_n" number]
// A column word is any word beginning with "column"; "_n" in it reads the
// page number to go to, "_top" makes an unnamed column, "_after" prepares
// the page that follows the parameter instead of creating one.
int read_page_option(option_state &st, const char *word) {
  genotype *g = st.g;
  Param *p = st.p;
  int64_t n = 0;
  if (strstr(word, "_n")) {
    char token[READER_TOKEN_SIZE];
    if (read_definition_token(token, sizeof token) == -1) return -1;
    int number;
    if (!read_decimal_int(token, &number)) {
      Q_error(7, "For %s bad column_n '%s'", effect_of(st), token);
      return -1;
    }
    // The number is the zero-based index of the wanted page and n is the count of filler pages
    // before it. With 3 pages so far, column_n 5 gives n = 2: fillers at 3 and 4, the new page at
    // 5. The subtraction is 64-bit so that a very negative number cannot overflow.
    n = (int64_t)number - g->n_pages;
    // A result of -1 names the page made last, which is a normal way to stay on it and gives no
    // warning. With 4 pages, 3 is accepted silently and 2 is reported.
    if (n < -1) printf("Warning: %s column_n of %s goes backwards\n", effect_of(st), word);
  }
  if (token_is(word, "page_open"))
    p->page_flags |= PARAM_PAGE_OPEN;
  else
    p->page_flags &= (uint8_t)~PARAM_PAGE_OPEN;

  char name[READER_TOKEN_SIZE];
  if (strncmp(word, "page", 4) == 0) {
    if (read_definition_token(name, sizeof name) == -1) return -1;
  } else {
    // An ordinary column is named with a single space, which keeps it distinct from the empty name
    // of "_top" columns and filler pages.
    safe_strcpy(name, strstr(word, "_top") ? "" : " ", sizeof name);
  }

  if (strstr(word, "_after")) {
    g->flags |= GENOTYPE_PAGE_AFTER;
    if (g->n_pages + 1 > MAX_GENOTYPE_PAGES) return report_too_many_pages(g);
    // The record just past the count is filled but n_pages is not raised, so the current parameter
    // stays on its own page. A later setup_param_page starts at this same record and writes over
    // it.
    page &next = g->pages[g->n_pages];
    replace_string(&next.name, name);
    next.hspace = current_param_hspace;
    next.vspace = current_param_vspace;
    next.flags = 0;
    return 0;
  }
  // Going back creates no page; the parameter stays on the last one.
  if (n < 0) return 0;
  if (n > MAX_GENOTYPE_PAGES) return report_too_many_pages(g);
  if (setup_param_page(p, st.n, g, name, (int)n) != 0) return -1;
  st.page_defined = true;
  return 0;
}

// Takes the next record of groups for a group named name; -1 after a report
// when the table is full (the caller would use a group that cannot exist).
int take_group_record(option_state &st, const char *name, group **out) {
  genotype *g = st.g;
  if (g->n_groups >= MAX_PARAM_GROUP_NUMBER) {
    Q_error(7, "Too many groups in %s, up MAX_PARAM_GROUP_NUMBER", effect_of(st));
    return -1;
  }
  group *gr = &g->groups[g->n_groups];
  replace_string(&gr->name, name);
  gr->index = g->n_groups;
  gr->enclosing = nullptr;
  // Records are not handed back when a group closes, so the limit applies to all groups of the
  // effect, documentation groups included.
  g->n_groups++;
  *out = gr;
  return 0;
}

// "group_start" name, "group_end" name, "doc_group_name" name.
int read_group_option(option_state &st, option_kind kind, const char *word) {
  Param *p = st.p;
  char name[READER_TOKEN_SIZE];
  if (read_definition_token(name, sizeof name) == -1) return -1;
  group *gr = nullptr;
  switch (kind) {
    case OPT_GROUP_START: {
      // The same test is in take_group_record. Making it here first means that a full table is
      // reported once, without a nesting message before it.
      if (st.g->n_groups >= MAX_PARAM_GROUP_NUMBER) {
        Q_error(7, "Too many groups in %s, up MAX_PARAM_GROUP_NUMBER", effect_of(st));
        return -1;
      }
      if (current_param_group) Q_error(7, "Nested groups in %s", effect_of(st));
      if (take_group_record(st, name, &gr) != 0) return -1;
      // Nesting is reported but still works: the link to the outer group is what group_end uses to
      // reopen it.
      gr->enclosing = current_param_group;
      current_param_group = gr;
      p->group = (uint8_t)gr->index;
      // Bits 3 to 5 count the groups that start at this parameter. A field of 1 (0x08) becomes 2
      // (0x10). The mask keeps an eighth start from carrying into bit 6, so the count wraps to 0.
      uint8_t starts = (uint8_t)(((p->group_flags >> 3) + 1) & 7);
      p->group_flags = (uint8_t)((p->group_flags & ~0x38) | (starts << 3));
      // The table row is a prefix, so other words that begin with "group_start" arrive here as
      // well and open the group without this flag.
      if (token_is(word, "group_start_open")) p->group_flags |= PARAM_GROUP_OPEN;
      return 0;
    }
    case OPT_GROUP_END: {
      if (!current_param_group) {
        // Nothing is open, so there is nothing to close: the option is
        // reported and ignored.
        Q_error(8, "%s %s group_end without group_start", effect_of(st), param_name(p));
        return 0;
      }
      const char *open_name = current_param_group->name ? current_param_group->name : "";
      if (strcmp(name, open_name) != 0)
        Q_error(7, "%s %s group_end %s, expected %s", effect_of(st), param_name(p), name, open_name);
      // The innermost group is closed even when the name differs. p->group is left alone, so the
      // parameter that carries group_end is still a member and the next one is not.
      current_param_group = current_param_group->enclosing;
      // Bits 0 to 2 of page_flags count the groups that end here, modulo 8, and the other bits are
      // kept.
      uint8_t ends = (uint8_t)((p->page_flags + 1) & 7);
      p->page_flags = (uint8_t)((p->page_flags & ~0x07) | ends);
      return 0;
    }
    default: {  // OPT_DOC_GROUP_NAME
      if (current_param_group) {
        Q_error(8, "Can't use doc_group_name with param that's in a group!");
        return -1;
      }
      // current_param_group is not touched, so a documentation group covers this parameter alone
      // and needs no group_end.
      if (take_group_record(st, name, &gr) != 0) return -1;
      p->group = (uint8_t)gr->index;
      p->page_flags |= PARAM_DOC_GROUP;
      return 0;
    }
  }
}

// Screen modes 1 to 7 (bits 0-2 of mode_flags).
void set_screen_mode(option_state &st, int mode) {
  Param *p = st.p;
  if (mode != 5 && p->n_channels != 2)
    Q_error(8, "For %s: screen modes should only be used with 2-vectors.", param_name(p));
  // The old mode is cleared first, so the last screen word in a list decides.
  p->mode_flags = (uint8_t)((p->mode_flags & ~PARAM_SCREEN_MODE_MASK) | mode);
  if (mode != 5) {
    // A bound of exactly 0 is taken as not set. The order of words therefore matters: "min 0"
    // before a screen word is widened to -1000000, while after it the 0 stands.
    if (p->min == 0.0f) p->min = -UNBOUNDED;
    if (p->slider_min == 0.0f) p->slider_min = -UNBOUNDED;
  }
  // A step still at its default becomes 0.5, except in modes 3 and 4, which keep 0.001. A step
  // chosen earlier in the list is kept, and one given later replaces the 0.5.
  if (p->step == DEFAULT_STEP && mode != 3 && mode != 4) p->step = 0.5f;
}

// Unlike read_number_arg, this reports at level 7, and message takes the effect name only.
int read_int_arg(const option_state &st, int *out, const char *message) {
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!read_decimal_int(token, out)) {
    Q_error(7, message, effect_of(st));
    return -1;
  }
  return 0;
}

// One option word (not "widget", not in state-name mode).
int apply_option(option_state &st, const char *token) {
  // Each option changes the parameter as soon as it is read, so of two options that set the same
  // field the later one wins, and a list that fails halfway leaves the earlier changes in place.
  genotype *g = st.g;
  Param *p = st.p;
  const option_word *o = find_option_word(token);
  // An unknown word gives up the whole list, whereas the modifier list only warns and goes on.
  if (!o) {
    Q_error(8, "For %s %s got '%s', expected min, max, step, popup, color...", effect_of(st),
            st.n->name ? st.n->name : "", token);
    return -1;
  }
  float a, b;
  int v;
  switch (o->kind) {
    case OPT_ANGLE:
      p->min = -UNBOUNDED;
      p->max = UNBOUNDED;
      p->step = 0.1f;
      return 0;
    case OPT_MIN: {
      char arg[READER_TOKEN_SIZE];
      if (read_definition_token(arg, sizeof arg) == -1) return -1;
      if (token_is(arg, "*")) {
        p->min = -UNBOUNDED;
      } else if (string_to_float(arg, &a)) {
        p->min = a;
      } else {
        Q_error(8, "For %s bad min bound: '%s'.", effect_of(st), arg);
        return -1;
      }
      return 0;
    }
    case OPT_MAX:
      if (read_number_arg(st, &a, 8, "For %s non-number max bound: '%s'.") != 0) return -1;
      p->max = a;
      return 0;
    case OPT_SLIDER_MIN:
      if (read_number_arg(st, &a, 8, "For %s non-number slider_min: '%s'.") != 0) return -1;
      p->slider_min = a;
      return 0;
    case OPT_SLIDER_MAX:
      if (read_number_arg(st, &a, 8, "For %s non-number slider_max: '%s'.") != 0) return -1;
      p->slider_max = a;
      return 0;
    case OPT_SLIDER_RANGE:
      if (read_number_arg(st, &a, 8, "For %s non-number slider_range min: '%s'.") != 0) return -1;
      // Both numbers are read before either is stored, so a bad second one leaves the parameter as
      // it was.
      if (read_number_arg(st, &b, 8, "For %s non-number slider_range max: '%s'.") != 0) return -1;
      p->slider_min = a;
      // The hard bounds are widened to hold the slider: min 0, max 1 and slider_range -5 5 give -5
      // to 5. A plain slider_min is instead clamped to min once the list ends.
      if (a < p->min) p->min = a;
      p->slider_max = b;
      if (b > p->max) p->max = b;
      return 0;
    case OPT_STEP:
      if (read_number_arg(st, &a, 8, "For %s bad step value: '%s'.") != 0) return -1;
      p->step = a;
      return 0;
    case OPT_BUTTON: {
      char arg[READER_TOKEN_SIZE];
      // The token is read only to keep it from being taken for the next option word.
      return read_definition_token(arg, sizeof arg) == -1 ? -1 : 0;
    }
    case OPT_POPUP:
      p->type = PARAM_TYPE_POPUP;
      // From here on, words are item names, even ones such as "max", until a widget or the closing
      // parenthesis. Other options for the parameter have to come before this word or after a
      // widget.
      st.state_names_mode = true;
      return 0;
    case OPT_RADIO:
      p->type = PARAM_TYPE_POPUP;
      p->group_flags |= PARAM_RADIO;
      st.state_names_mode = true;
      return 0;
    case OPT_BOOLEAN:
      p->type = PARAM_TYPE_BOOLEAN;
      return 0;
    case OPT_POINTER_SET:
      p->popup_flags |= PARAM_POPUP_POINTER_SET;
      return 0;
    case OPT_SCREEN:
      set_screen_mode(st, o->value);
      return 0;
    case OPT_NORMALIZE_SCALE:
      // The number is read first, so a bad one leaves the screen mode unchanged.
      if (read_number_arg(st, &a, 7, "For %s bad normalize_scale value: '%s'.") != 0) return -1;
      p->normalize_scale = a;
      set_screen_mode(st, o->value);
      return 0;
    case OPT_FILE_POPUP:
      // On a parameter with several channels the option is reported and dropped, and reading
      // continues. State-name mode is not switched on for these popups, so ordinary options may
      // follow.
      if (p->n_channels != 1) {
        if (o->value & PARAM_POPUP_LENS_FLARES)
          Q_error(8, "'lens_flare_names' should only be used with scalars.");
        else if (o->value & PARAM_POPUP_GLARES)
          Q_error(8, "'glare_names' should only be used with scalars.");
        else
          Q_error(8, "'film_type_names' should only be used with scalars.");
        return 0;
      }
      p->type = PARAM_TYPE_POPUP;
      p->popup_flags |= (uint8_t)o->value;
      return 0;
    case OPT_INT:
      p->type = PARAM_TYPE_INT;
      p->step = 1.0f;
      return 0;
    case OPT_SHARED:
      p->flags |= PARAM_SHARED;
      return 0;
    case OPT_NOT_SHARED:
      p->flags &= (uint8_t)~PARAM_SHARED;
      return 0;
    case OPT_COLOR:
      if (p->n_channels != 3)
        Q_error(8, "For %s 'color' should only be used with 3-vectors.", effect_of(st));
      // The type is set even after the report about the channel count.
      p->type = PARAM_TYPE_COLOR;
      p->ui_channels = 1;
      return 0;
    case OPT_HSPACE:
    case OPT_VSPACE: {
      bool h = o->kind == OPT_HSPACE;
      if (read_int_arg(st, &v, h ? "For %s bad param_hspace" : "For %s bad param_vspace") != 0)
        return -1;
      int16_t space = (int16_t)v;
      (h ? current_param_hspace : current_param_vspace) = space;
      // The next page record takes it too, while there is one.
      if (g->n_pages < MAX_GENOTYPE_PAGES) {
        // This reaches a page already prepared by an "_after" column, which had copied the spacing
        // in force at that time.
        page &next = g->pages[g->n_pages];
        (h ? next.hspace : next.vspace) = space;
      }
      return 0;
    }
    case OPT_PAGE:
      return read_page_option(st, token);
    case OPT_GROUP_START:
    case OPT_GROUP_END:
    case OPT_DOC_GROUP_NAME:
      return read_group_option(st, o->kind, token);
    case OPT_DOC_GROUP:
      p->page_flags |= PARAM_DOC_GROUP;
      return 0;
    case OPT_AUTOTRANS:
      // The kind is shifted into place above the screen mode: 1 gives 0x10 and 2 gives 0x20.
      // Clearing the mask first lets a later autotrans word replace an earlier one.
      p->mode_flags = (uint8_t)((p->mode_flags & ~PARAM_TRANSITION_MASK) | (o->value << 4));
      p->min = -10.0f;
      p->max = 110.0f;
      p->step = 0.02f;
      // The hard range runs 10 past each end of 0 to 100. Only kind 1 sets the slider range; kind
      // 2 keeps the slider bounds it finds.
      if (o->value == 1) {
        p->slider_min = 0.0f;
        p->slider_max = 100.0f;
      }
      return 0;
    case OPT_SET_HOLD_LEVEL:
      p->type = PARAM_TYPE_BUTTON;
      p->mode_flags |= PARAM_SET_HOLD_LEVEL_MODE | PARAM_IGNORE;
      p->flags |= PARAM_SET_HOLD_LEVEL;
      return 0;
    case OPT_MODE_FLAG:
      p->mode_flags |= (uint8_t)o->value;
      return 0;
    case OPT_NONE:
      return 0;
  }
  return 0;
}

// Puts a popup's item names channel by channel, each channel's list ended by
// a null entry. Reading stored them item by item (entry item * c + channel).
void rebuild_state_names(Param *p) {
  // With 2 channels and the items A and B, the stored order A A B B becomes A B null A B null. The
  // result has c * (s + 1) entries, more than the reader's own limit counts when there are several
  // channels, so the size is checked again below.
  int c = p->n_channels;
  int s = p->n_state_names;
  std::vector<char *> names;
  for (int ch = 0; ch < c; ch++) {
    for (int item = 0; item < s; item++) {
      int from = item * c + ch;
      names.push_back(from < MAX_STATE_NAMES ? p->state_names[from] : nullptr);
    }
    names.push_back(nullptr);
  }
  if ((int)names.size() > MAX_STATE_NAMES) {
    Q_error(9, "%s: Too many state names (%d, should be <%d)", param_name(p), (int)names.size(),
            MAX_STATE_NAMES);
    // The names past the end are freed here because the table is about to be rewritten and would
    // no longer refer to them.
    for (size_t k = MAX_STATE_NAMES; k < names.size(); k++)
      if (names[k]) free_check_fun(names[k], 0, 0);
    names.resize(MAX_STATE_NAMES);
  }
  for (int k = 0; k < MAX_STATE_NAMES; k++)
    p->state_names[k] = k < (int)names.size() ? names[k] : nullptr;
}

}  // namespace

// A node that is not a constant with a valid parameter returns 0 before a token is read. Otherwise
// the defaults are set, the list is read if there is one, and the finishing steps run even without
// a list. A list that fails skips those steps and returns the reader's nonzero value.
int maybe_read_param_info_for_node_i(genotype *g, int i) {
  node *n = &g->nodes[i];
  if (n->type != NODE_CONSTANT || n->param_index <= 0 || n->param_index > g->n_params) return 0;
  // param_index counts from 1, with 0 or less meaning no parameter, hence the - 1.
  Param *p = g->params[n->param_index - 1];
  if (!p) return 0;
  if (!n->name) Q_error(8, "maybe_read_param_info_for_node_i: no name!");

  // The effect-wide setting goes in before the list is read, so that "shared" or "not_shared" on a
  // single parameter can override it.
  if (g->flags & GENOTYPE_SHARE_ALL)
    p->flags |= PARAM_SHARED;
  else
    p->flags &= (uint8_t)~PARAM_SHARED;
  // 255 stands for no group. A group_start in this parameter's own list replaces the value.
  p->group = current_param_group ? (uint8_t)current_param_group->index : 255;

  option_state st{g, p, n, false, false};
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!token_is(token, "(")) {
    unread_token(token);
  } else {
    for (;;) {
      if (read_definition_token(token, sizeof token) == -1) return -1;
      if (token_is(token, ")")) break;
      int r;
      // This test comes before the item names, so a bare "widget" always ends them. An item with
      // that name has to be quoted, since the reader then sees the opening quote first.
      if (token_is(token, "widget")) {
        st.state_names_mode = false;
        r = read_widget(st);
      } else if (st.state_names_mode) {
        r = read_state_name(st, token);
      } else {
        r = apply_option(st, token);
      }
      if (r != 0) return r;
    }
  }

  if ((p->popup_flags & PARAM_POPUP_POINTER_SET) && !p->widgets)
    add_param_widget_data(p, nullptr, "cross_circle", "center", -1, -1, 0, nullptr, -1);
  // Clamping waits for the end of the list because min and max may come after the slider options.
  if (p->slider_min < p->min) p->slider_min = p->min;
  if (p->slider_max > p->max) p->slider_max = p->max;
  // The first parameter needs a page even if its list made none. In an effect with no pages yet
  // this adds a filler at index 0 and an unnamed page at 1, and the parameter lands on page 1.
  if (n->param_index == 1 && !st.page_defined && setup_param_page(p, n, g, "", 1) != 0) return -1;
  p->page = g->n_pages > 0 ? (uint8_t)(g->n_pages - 1) : 255;
  if (p->type == PARAM_TYPE_POPUP) rebuild_state_names(p);
  return 0;
}

// The strings are copied, so callers may pass buffers that are about to go out of scope.
void add_param_widget_data(Param *p, const char *widget_name, const char *widget_type,
                           const char *part_name, int default_number, int enable_number, int here,
                           const char *use_wenable, int enable_default) {
  ParamWidgetData *w = (ParamWidgetData *)malloc_check_fun(sizeof(ParamWidgetData), 0, 0);
  memset(w, 0, sizeof *w);
  w->part_name = part_name ? copy_string(part_name) : nullptr;
  w->widget_name = widget_name ? copy_string(widget_name) : nullptr;
  w->widget_type = widget_type ? copy_string(widget_type) : nullptr;
  w->use_wenable = use_wenable ? copy_string(use_wenable) : nullptr;
  w->param_name = copy_string(p->name);
  w->default_number = (int8_t)default_number;
  w->enable_number = (int8_t)enable_number;
  // Bits 1 and 2 hold the default: -1 (not given) becomes 3 and is stored as 0x06, 0 as 0 and 1 as
  // 0x02.
  w->widget_flags = (uint8_t)((here ? WIDGET_ENABLE_HERE : 0) | ((enable_default & 3) << 1));
  // New entries go to the front, so the chain runs from the last widget read to the first.
  w->next = p->widgets;
  p->widgets = w;
}

// Appends n_filler unnamed pages and then the named one. A negative count is treated as 0.
int setup_param_page(Param *p, node *n, genotype *g, const char *name, int n_filler) {
  if (n_filler < 0) n_filler = 0;
  // The node's index counts from 1, but the one looked up when n is null counts from 0.
  bool first_param = n ? n->param_index == 1 : get_param_index(g, p) == 0;
  if (g->n_pages == 0 && !first_param)
    Q_error(7, "in %s, page at %s but none at 1st param %s.", g->name.c_str(), param_name(p),
            g->n_params > 0 && g->params[0] ? param_name(g->params[0]) : "");
  // The whole run is checked before a record is written, so a refusal leaves the table unchanged.
  // The 64-bit sum keeps a huge filler count from wrapping below the limit.
  if ((int64_t)g->n_pages + n_filler + 1 > MAX_GENOTYPE_PAGES) return report_too_many_pages(g);
  for (int k = 0; k <= n_filler; k++) {
    page &pg = g->pages[g->n_pages + k];
    bool filler = k < n_filler;
    replace_string(&pg.name, filler ? "" : name);
    pg.hspace = current_param_hspace;
    pg.vspace = current_param_vspace;
    pg.flags = filler ? 0x01 : 0;
  }
  g->n_pages += n_filler + 1;
  return 0;
}

// Popups and booleans grow with the channel count: a popup of 2 channels takes 2.8. For other
// types only a 2-vector differs, with 2.5 instead of 1.
float param_space_of_node(Param *p) {
  if (p->type == PARAM_TYPE_POPUP) return (float)p->n_channels * 1.4f;
  if (p->type == PARAM_TYPE_BOOLEAN) return (float)p->n_channels * 0.66f;
  return p->n_channels == 2 ? 2.5f : 1.0f;
}
