// The modifier list of an effect definition: one table row per modifier word
// and the loop that reads the list for the definition reader.
#include "language/modifiers.h"

#include <cstring>

#include "language/reader.h"
#include "language/source.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace {

// What a modifier word does.
enum modifier_action {
  SET_RGBA_MODE,         // rgba_mode = value
  OR_FLAGS,              // flags |= value
  OR_EFFECT_FLAGS,       // effect_flags |= value
  OR_MORE_FLAGS,         // more_flags |= value
  RGBA_OK_FOR_INPUT,     // integer bit n: rgba_ok_for_input |= 1 << n
  COPY_ALPHA_Z,          // integer input n: copy_alpha_z_input = n
  EFFECT_POPUP_NAME,     // one token: the effect selector's label
  Z_MODE,                // "process" or "min", checked only
  MASK_INPUT,            // an integer, checked only
};

struct modifier_word {
  const char *word;
  modifier_action action;
  int value;
};

// word                           action              value
const modifier_word modifier_words[] = {
    {"rgba_ok", SET_RGBA_MODE, RGBA_OK},
    {"set_alpha_to_one", SET_RGBA_MODE, SET_ALPHA_TO_ONE},
    {"rgba_ok_for_input", RGBA_OK_FOR_INPUT, 0},
    {"effect_popup_name", EFFECT_POPUP_NAME, 0},
    {"copy_alpha_z", COPY_ALPHA_Z, 0},
    {"background_input", COPY_ALPHA_Z, 0},
    {"z", Z_MODE, 0},
    {"mask_input", MASK_INPUT, 0},
    {"share_all", OR_FLAGS, GENOTYPE_SHARE_ALL},
    {"wont_make_colors_illegal", OR_FLAGS, GENOTYPE_WONT_MAKE_COLORS_ILLEGAL},
    {"renders_everywhere", OR_FLAGS, GENOTYPE_RENDERS_EVERYWHERE},
    {"luma_alpha_ok", OR_EFFECT_FLAGS, EFFECT_LUMA_ALPHA_OK},
    {"effect_select_with_radio", OR_EFFECT_FLAGS, EFFECT_SELECT_WITH_RADIO},
    {"effect_select_with_yes_no", OR_EFFECT_FLAGS,
     EFFECT_SELECT_WITH_RADIO | EFFECT_SELECT_WITH_YES_NO},
    {"mask_color", OR_EFFECT_FLAGS, EFFECT_MASK_COLOR},
    {"mask_rgba", OR_EFFECT_FLAGS, EFFECT_MASK_COLOR | EFFECT_MASK_RGBA},
    {"generates_color", OR_EFFECT_FLAGS, EFFECT_GENERATES_COLOR},
    {"generates_alpha", OR_EFFECT_FLAGS, EFFECT_GENERATES_ALPHA},
    {"source_alpha_affects_rgb", OR_EFFECT_FLAGS, EFFECT_SOURCE_ALPHA_AFFECTS_RGB},
    {"needs_bg_pixel", OR_MORE_FLAGS, MORE_NEEDS_BG_PIXEL},
    {"combines_2_inputs", OR_MORE_FLAGS, MORE_COMBINES_2_INPUTS},
    {"combines_2_constant_inputs", OR_MORE_FLAGS,
     MORE_COMBINES_2_INPUTS | MORE_COMBINES_2_CONSTANT_INPUTS},
};

const modifier_word *find_modifier_word(const char *token) {
  for (const modifier_word &m : modifier_words)
    if (strcmp(m.word, token) == 0) return &m;
  return nullptr;
}

// Reads the integer argument of word into *n, checking lo <= n <= hi.
// 0 when read; -1 at the end of the source, after a non-number (reported
// unless report is false) or after a number out of range (reported, and the
// rest of the list skipped to its ")").
int read_modifier_int(genotype *g, const char *word, int lo, int hi, int *n) {
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (!read_decimal_int(token, n)) {
    Q_error(8, "For %s non-number following %s: '%s'.", g->name.c_str(), word, token);
    return -1;
  }
  if (*n < lo || *n > hi) {
    // A shift or an input index out of range would reach past the bits or
    // inputs the flags describe: the definition is refused.
    Q_error(8, "For %s %s %d is out of range (%d to %d).", g->name.c_str(), word, *n, lo, hi);
    read_until_close_paren();
    return -1;
  }
  return 0;
}

}  // namespace

int maybe_read_genotype_modifiers(genotype *g) {
  g->rgba_mode = RGBA_DEFAULT;
  char token[READER_TOKEN_SIZE];
  if (read_definition_token(token, sizeof token) == -1) return -1;
  if (strcmp(token, "(") != 0) {
    unread_token(token);
    return 0;
  }

  const char *effect = g->name.c_str();
  bool list_open = true;
  while (list_open) {
    if (read_definition_token(token, sizeof token) == -1) return -1;
    if (strcmp(token, ")") == 0) break;

    const modifier_word *m = find_modifier_word(token);
    if (!m) {
      Q_error(8, "\n*** Warning: %s unknown genotype modifier: %s \n", effect, token);
      continue;
    }
    int n = 0;
    switch (m->action) {
      case SET_RGBA_MODE:
        g->rgba_mode = (uint8_t)m->value;
        break;
      case OR_FLAGS:
        g->flags |= (uint8_t)m->value;
        break;
      case OR_EFFECT_FLAGS:
        g->effect_flags |= (uint8_t)m->value;
        break;
      case OR_MORE_FLAGS:
        g->more_flags |= (uint8_t)m->value;
        break;
      case RGBA_OK_FOR_INPUT:
        if (read_modifier_int(g, m->word, 0, MAX_RGBA_OK_FOR_INPUT_BIT, &n) == -1) return -1;
        g->rgba_ok_for_input |= (uint8_t)(1u << n);
        break;
      case COPY_ALPHA_Z:
        if (read_modifier_int(g, m->word, 0, MAX_GENOTYPE_INPUTS - 1, &n) == -1) return -1;
        g->copy_alpha_z_input = (int8_t)n;
        break;
      case EFFECT_POPUP_NAME: {
        if (read_definition_token(token, sizeof token) == -1) {
          Q_error(8, "EOF while reading effect_popup_name");
          return -1;
        }
        if (g->effect_popup_name) free_check_fun(g->effect_popup_name, 0, 0);
        g->effect_popup_name = malloc_copy_string_func(token, 0, 0, 0);
        break;
      }
      case Z_MODE:
        // The end of the source here ends the list as ")" would.
        if (read_definition_token(token, sizeof token) == -1) {
          list_open = false;
          break;
        }
        if (strcmp(token, "process") != 0 && strcmp(token, "min") != 0)
          Q_error(8, "\n*** Warning: %s unknown z mode: %s \n", effect, token);
        break;
      case MASK_INPUT:
        if (read_definition_token(token, sizeof token) == -1) {
          list_open = false;
          break;
        }
        if (!read_decimal_int(token, &n)) {
          Q_error(8, "For %s non-number following mask_input: '%s'.", effect, token);
          return -1;
        }
        break;
    }
  }

  if ((g->effect_flags & EFFECT_LUMA_ALPHA_OK) && g->rgba_mode != RGBA_OK)
    Q_error(8, "\n*** Warning: %s has luma_alpha but not rgba_ok. \n", effect);
  return 0;
}
