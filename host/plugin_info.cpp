// The node-type record: joining definition texts with their tails at
// construction and freeing the joined copies at destruction.
#include "host/plugin_info.h"

#include <cstring>

#include "runtime/abort.h"
#include "runtime/memory.h"

PluginInfo::PluginInfo(char *name_, int n_effects_, int group_, const char **texts_,
                       const char **tails_)
    : name(name_),
      n_effects(n_effects_),
      group(group_),
      is_custom(false),
      custom_index(0),
      texts(texts_),
      tails(tails_) {
  if (!texts) return;
  int i = 0;
  try {
    for (; i < n_effects; i++) {
      if (!joined_p(i)) continue;
      const char *tail = tails[i];
      int extra = (int)strlen(tail) + 2;
      char *joined = malloc_copy_string_func(texts[i], extra, 0, 0);
      strcat(joined, tail);
      texts[i] = joined;
    }
  } catch (const VerorudaZuradOzudazuru &) {
    // Out of memory: the record never came to be, so the copies made so far
    // are freed (the caller's original pointers are gone with them; the
    // registry's load fails as a whole).
    for (int k = 0; k < i; k++)
      if (joined_p(k)) {
        free_check_fun(const_cast<char *>(texts[k]), 0, 0);
        texts[k] = nullptr;
      }
    throw;
  }
}

PluginInfo::PluginInfo(char *name_, int custom_index_)
    : name(name_),
      n_effects(1),
      group(0),
      is_custom(true),
      custom_index(custom_index_),
      texts(nullptr),
      tails(nullptr) {}

PluginInfo::~PluginInfo() {
  if (is_custom || !texts) return;
  for (int i = 0; i < n_effects; i++)
    if (texts[i] && joined_p(i)) free_check_fun(const_cast<char *>(texts[i]), 0, 0);
}

bool PluginInfo::joined_p(int i) const { return tails && tails[i] && tails[i][0] != '\0'; }
