// The host side of parameter values: writing values out through a
// parameter's visible plugs and reading them back from its holder plugs,
// with clamping, rounding, popup item names and the screen conversions of
// the render in progress.
#include <cmath>
#include <cstring>
#include <string>

#include "language/param.h"
#include "language/screen.h"
#include "runtime/errors.h"
#include "runtime/fixmath.h"
#include "runtime/numeric.h"

namespace {

int channel_count(const Param *p) {
  return p->n_channels > MAX_PARAM_CHANNELS ? MAX_PARAM_CHANNELS : p->n_channels;
}

const char *name_of(const Param *p) { return p->name ? p->name : ""; }

// A popup whose plug holds the item name rather than the item number.
bool string_popup_p(const Param *p) {
  return p->type == PARAM_TYPE_POPUP && !(p->group_flags & PARAM_RADIO);
}

// Stored values of float parameters in these screen modes are the normalised
// form of the plug's pixels; modes 0 and 3 store the plug's value.
bool stores_screen_form_p(const Param *p) {
  int mode = param_screen_mode(p);
  return p->type == PARAM_TYPE_FLOAT && mode != 0 && mode != 3;
}

// A value from the host to parameter units, with the render's full frame.
float from_screen(const Param *p, int j, float v, const param_context &c) {
  return screen_to_param_value(p, j, v, static_cast<float>(c.full_width),
                               static_cast<float>(c.full_height), c.y_scale,
                               static_cast<float>(c.x_pixel_scale),
                               static_cast<float>(c.y_pixel_scale), 1);
}

// The name of item `item` of channel j, or null when the popup has none.
const char *popup_item_name(const Param *p, int j, int item) {
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
    const char *const *names = nullptr;
    int n = param_get_fromfile_popup_names(p, &names);
    if (item < 0 || item >= n || !names) return nullptr;
    return names[item];
  }
  if (item < 0 || item >= p->n_state_names) return nullptr;
  int index = (p->n_state_names + 1) * j + item;
  if (index < 0 || index >= MAX_STATE_NAMES) return nullptr;
  return p->state_names[index];
}

// The index of text among the items of channel j; 0 when it is none of them.
int popup_item_index(const Param *p, int j, const std::string &text) {
  if (p->popup_flags & PARAM_POPUP_FROM_FILE) {
    const char *const *names = nullptr;
    int n = param_get_fromfile_popup_names(p, &names);
    for (int i = 0; i < n && names; i++)
      if (names[i] && text == names[i]) return i;
    return 0;
  }
  for (int i = 0; i < p->n_state_names; i++) {
    int index = (p->n_state_names + 1) * j + i;
    if (index < 0 || index >= MAX_STATE_NAMES || !p->state_names[index]) break;
    if (text == p->state_names[index]) return i;
  }
  return 0;
}

}  // namespace

int param_set_values(Param *p, int first, int n, const float *values, unsigned mode) {
  int count = channel_count(p);
  if (first < 0) {
    Q_error(8, "param_set_values(%s): first channel %d out of range", name_of(p), first);
    return 0;
  }
  if (first < count && n > count - first) n = count - first;
  if (first >= count || n < 0) n = 0;
  if (p->type == PARAM_TYPE_COLOR && (n != 3 || first != 0)) {
    Q_error(8, "Trying to set %d channels of color %s starting with %d\n", n, name_of(p), first);
    return 0;
  }
  // A first channel past the last one sets nothing and is refused.
  if (first >= count) return 0;
  if (p->type == PARAM_TYPE_BUTTON) return 0;

  param_context c;
  get_param_context(&c);
  auto host_value = [&](int k) {
    float v = values[k];
    if (mode & PARAM_SET_PARAM_UNITS)
      v = param_value_to_screen(p, first + k, v, static_cast<float>(c.scaled_full_width),
                                static_cast<float>(c.scaled_full_height), c.y_scale, 1.0f, 1.0f,
                                0);
    return v;
  };
  // A value that is not finite (a drag that divided by zero) is refused
  // whole: nothing is written.
  for (int k = 0; k < n; k++)
    if (!std::isfinite(host_value(k))) return 0;
  for (int k = 0; k < n; k++) {
    int j = first + k;
    float v = host_value(k);
    v = fclamp(v, p->min, p->max);
    if (p->type == PARAM_TYPE_INT || p->type == PARAM_TYPE_POPUP)
      v = static_cast<float>(floor(static_cast<double>(v) + 0.5));
    else if (p->type == PARAM_TYPE_BOOLEAN)
      v = v != 0.0f ? 1.0f : 0.0f;

    if (ParamPlug *plug = p->set_plugs[j]) {
      if (string_popup_p(p)) {
        int item = float_to_int_sat(v);
        if (const char *item_name = popup_item_name(p, j, item))
          plug->set_string(item_name);
        else
          Q_error(7, "param_set_values(%s): popup has no item %d", name_of(p), item);
      } else {
        plug->set_float(v);
      }
    }
    p->values[j] = stores_screen_form_p(p) ? from_screen(p, j, v, c) : v;
  }
  return 1;
}

int param_get_from_buttons(Param *p) {
  int count = channel_count(p);
  param_context c;
  bool have_context = false;
  for (int j = 0; j < count; j++) {
    ParamPlug *plug = p->plugs[j];
    if (!plug) continue;
    switch (p->type) {
      case PARAM_TYPE_FLOAT: {
        if (!have_context) {
          get_param_context(&c);
          have_context = true;
        }
        float v = fclamp(plug->get_float(), p->min, p->max);
        p->values[j] = from_screen(p, j, v, c);
        break;
      }
      case PARAM_TYPE_INT:
      case PARAM_TYPE_BOOLEAN:
        p->values[j] = fclamp(static_cast<float>(plug->get_int()), p->min, p->max);
        break;
      case PARAM_TYPE_POPUP: {
        int item = string_popup_p(p) ? popup_item_index(p, j, plug->get_string()) : plug->get_int();
        p->values[j] = fclamp(static_cast<float>(item), p->min, p->max);
        break;
      }
      case PARAM_TYPE_COLOR:
        p->values[j] = plug->get_float();
        break;
      default:
        break;
    }
  }
  return 1;
}
