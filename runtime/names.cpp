// Name and title conversions: effect, input and parameter identifiers turned
// into host titles, plug names, help document stems and short unique
// identifiers for generated symbols.
#include "runtime/names.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/memory.h"

// The conversions walk the name once with a read pointer s and a write pointer o, choosing per
// character what to keep, replace or insert, then terminate the result. Those that need word
// boundaries carry a flag from one character to the next. get_docfile_name works in a std::string
// instead, so that it can cut the text before copying it out. Only unique_substring and
// add_unique_name keep state between calls, in a shared list of identifiers. The character helpers
// cast to unsigned char because the C library's classification functions are undefined for
// negative char values other than EOF.
static bool is_alnum(char c) { return isalnum((unsigned char)c) != 0; }
static bool is_print(char c) { return isprint((unsigned char)c) != 0; }
static bool is_upper(char c) { return isupper((unsigned char)c) != 0; }
static bool is_lower(char c) { return islower((unsigned char)c) != 0; }
static char to_upper(char c) { return (char)toupper((unsigned char)c); }
static char to_lower(char c) { return (char)tolower((unsigned char)c); }

char *replace_underscores_with_spaces(const char *name, char *out) {
  char *o = out;
  for (const char *s = name; *s; s++) *o++ = *s == '_' ? ' ' : *s;
  *o = 0;
  return out;
}

char *capitalize(const char *name, char *out) {
  char *o = out;
  bool word_start = true;  // the next kept character starts a word
  for (const char *s = name; *s; s++) {
    if (*s == '_') {
      word_start = true;
      continue;
    }
    *o++ = word_start ? to_upper(*s) : *s;
    // A digit uses up the flag as well, so a_2d gives A2d and not A2D.
    word_start = false;
  }
  *o = 0;
  return out;
}

char *name_to_id(const char *name, char *out) {
  char *o = out;
  for (const char *s = name; *s; s++)
    if (is_alnum(*s)) *o++ = *s;
  *o = 0;
  return out;
}

char *name_to_title(const char *name, char *out) {
  char *o = out;
  for (const char *s = name; *s; s++) {
    if (*s == '_')
      *o++ = ' ';
    else if (is_print(*s))
      *o++ = *s;
  }
  *o = 0;
  return out;
}

char *name_to_plugin_title(const char *name, char *out) {
  char *o = out;
  for (const char *s = name; *s; s++) {
    if (*s == '_' && s - name == 1)
      *o++ = ' ';
    else if (is_print(*s))
      *o++ = *s;
  }
  *o = 0;
  return out;
}

char *name_to_input_title(const char *name, char *out) {
  // This case must come first: it adds an underscore that the loop below would strip, and it turns
  // a four-character name into six.
  if (strcasecmp(name, "mask") == 0) {
    strcpy(out, "Q_Mask");
    return out;
  }
  char *o = out;
  for (const char *s = name; *s; s++)
    if (*s != '_' && *s != ' ' && is_print(*s)) *o++ = *s;
  *o = 0;
  return out;
}

char *name_to_title_with_spaces(const char *name, char *out) {
  char *o = out;
  if (name == nullptr) {
    *o = 0;
    return out;
  }
  const char *s = name;
  if (strncmp(s, "Q_", 2) == 0) {
    *o++ = 'Q';
    *o++ = '.';
    *o++ = ' ';
    s += 2;
  }
  // NTSC is tested before the case change, so myNTSCfoo gives "myNTSC foo", with no blank before
  // the N. At the very end of a name the NTSC test fails, which avoids a trailing blank, and
  // myNTSC becomes "my NTSC" through the case rule.
  while (*s) {
    char c = *s;
    if (c == '_') {
      *o++ = ' ';
    } else if (strncmp(s, "NTSC", 4) == 0 && s[4] != 0) {
      memcpy(o, "NTSC ", 5);
      o += 5;
      s += 4;
      continue;
    } else if (o > out && is_upper(c) && s > name && is_lower(s[-1])) {
      *o++ = ' ';
      *o++ = c;
    } else if (is_print(c)) {
      *o++ = c;
    }
    s++;
  }
  *o = 0;
  return out;
}

char *name_to_param_page_title(const char *name, char *out) {
  // Null is tested before strncmp and passed on, giving "". Just one prefix is removed here, so
  // Q_Q_Glow still comes out as "Q. Glow".
  if (name != nullptr && strncmp(name, "Q_", 2) == 0) name += 2;
  return name_to_title_with_spaces(name, out);
}

char *name_to_param_title(const char *name, char *out) {
  char *o = out;
  if (name == nullptr) {
    *o = 0;
    return out;
  }
  // Starting as true lets the first character through unchanged; the lower-casing after the loop
  // then settles its case.
  bool in_word = true;  // set after a letter or digit, and at the start
  for (const char *s = name; *s; s++) {
    char c = *s;
    if (c == '_' || c == ' ' || !is_print(c)) {
      in_word = false;
    } else if (in_word) {
      *o++ = c;
      // Punctuation ends the word too, so a%b gives a%B.
      in_word = is_alnum(c);
    } else if (is_alnum(c)) {
      *o++ = to_upper(c);
      in_word = true;
    } else {
      *o++ = c;
    }
  }
  *o = 0;
  if (is_upper(out[0])) out[0] = to_lower(out[0]);
  // The test is on the original name, so Shift gives plain shift. The appended character is why
  // out needs one byte more than usual.
  if (strcmp(name, "shift") == 0) strcat(out, "_");
  return out;
}

char *name_to_param_title_double_percents(const char *name, char *out) {
  char *o = out;
  // Starting as false makes the first letter upper case. A '%' leaves the flag alone, so a%b gives
  // A%%b, while other punctuation clears it and a-b gives A-B.
  bool in_word = false;  // set after a letter or digit inside a word
  for (const char *s = name; *s; s++) {
    char c = *s;
    if (c == '_') {
      *o++ = ' ';
      in_word = false;
    } else if (!is_print(c)) {
      in_word = false;
    } else if (c == '%') {
      *o++ = '%';
      *o++ = '%';
    } else if (!in_word) {
      if (is_alnum(c)) {
        *o++ = to_upper(c);
        in_word = true;
      } else {
        *o++ = c;
      }
    } else {
      *o++ = c;
      in_word = is_alnum(c);
    }
  }
  while (o > out && o[-1] == ' ') o--;
  *o = 0;
  return out;
}

char *make_legal_c_identifier(const char *name, char *out) {
  char *o = out;
  for (const char *s = name; *s; s++)
    if (is_alnum(*s) || *s == '_') *o++ = *s;
  *o = 0;
  return out;
}

// Copies text without its '_' and blank characters.
static std::string without_underscores_and_blanks(const char *text) {
  std::string r;
  for (const char *s = text; *s; s++)
    if (*s != '_' && *s != ' ') r += *s;
  return r;
}

char *get_docfile_name(const char *effect_name, const char *plugin_name, int with_effect,
                       char *out, char *title_out) {
  // The product prefix is two characters; a shorter name has no node name.
  const char *node_name = strlen(plugin_name) >= 2 ? plugin_name + 2 : "";
  std::string work;
  if (!with_effect) {
    for (const char *s = node_name; *s; s++) work += *s == '_' ? ' ' : *s;
    // The cut comes before the stripping, so the stem can't outgrow the title. For Q_Film_Grain
    // the title is "Film Grain" and the stem FilmGrain.
    if (work.size() > (size_t)DOCFILE_NAME_MAX) work.resize(DOCFILE_NAME_MAX);
    strcpy(out, without_underscores_and_blanks(work.c_str()).c_str());
  } else {
    work = without_underscores_and_blanks(effect_name);
    // The node name is compared as it stands, underscores included. ScanLines ignores every effect
    // name but Mono, while the other two append effect_name unstripped.
    if (strcmp(node_name, "ScanLines") == 0)
      work = strcmp(effect_name, "Mono") == 0 ? "ScanLinesMono" : "ScanLines";
    else if (strcmp(node_name, "FlysEye") == 0)
      work = std::string("FlysEye") + effect_name;
    else if (strcmp(node_name, "ZFog") == 0)
      work = std::string("ZFog") + effect_name;
    if (work.size() > (size_t)DOCFILE_NAME_MAX) work.resize(DOCFILE_NAME_MAX);
    strcpy(out, work.c_str());
  }
  if (title_out != nullptr) strcpy(title_out, work.c_str());
  return out;
}

// Leading letter of every identifier from unique_substring.
static const char UNIQUE_ID_LETTER = 'v';

// Identifiers handed out so far; grows only, entries from
// malloc_copy_string_func, kept until the process ends (the list itself is
// never destroyed, so the entries stay reachable). Main thread only.
static std::vector<char *> *unique_names = nullptr;

int add_unique_name(const char *id) {
  if (unique_names == nullptr) unique_names = new std::vector<char *>;
  for (const char *n : *unique_names)
    if (strcmp(n, id) == 0) return 0;
  // The list needs its own copy because unique_substring passes a local buffer that it goes on
  // changing. If the copy runs out of memory, the unwind happens before push_back, leaving the
  // list as it was.
  unique_names->push_back(malloc_copy_string_func(id, 0, 0, 0));
  return 1;
}

// Each successful call registers a new identifier, so repeating a name gives a different result:
// Q_Glow gives vGlow_ first, then vGlow0. Callers must keep what they get.
char *unique_substring(const char *name, char *out) {
  if (strncmp(name, "Q_", 2) == 0) name += 2;
  char id[7];
  id[0] = UNIQUE_ID_LETTER;
  size_t len = strlen(name);
  // The length test keeps short names from being read past their terminator.
  for (int i = 0; i < 5; i++) id[i + 1] = (size_t)i < len ? name[i] : '_';
  id[6] = 0;
  if (add_unique_name(id)) {
    memcpy(out, id, 7);
    return out;
  }
  // The digit replaces the fifth name character, so names sharing their first four characters draw
  // on the same ten variants.
  for (char d = '0'; d <= '9'; d++) {
    id[5] = d;
    if (add_unique_name(id)) {
      memcpy(out, id, 7);
      return out;
    }
  }
  Q_error(9, "%s: Too many similar named effects!", id);
  out[0] = 0;
  return out;
}
