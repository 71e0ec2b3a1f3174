// Comment removal and #if sections of effect-definition texts, in place.
// The text is scanned in segments that end at a hash word outside quotes;
// kept segments are moved down to the output position, so the pass is linear.
#include "language/preproc.h"

#include <cstring>
#include <string>

#include "runtime/debug.h"
#include "runtime/errors.h"

// Filters a text in one forward pass with a read and a write position in the same buffer. Comments
// go first, then the scan cuts the text at hash words, and conditionals push, alter or pop an
// entry of a fixed stack whose top decides whether the next segment is copied down. Stack, line
// counter and source name are globals shared by the helpers, so one pass must finish before
// another starts.
const char *const if_vars[N_IF_VARS] = {
    "0",     "1",   "widgets", "optional_inputs", "super_colors",
    "spark", "mirel", "tovan", "quantel",         "shake",
    "ae",    "avx", "avx1",    "avx2",            "ofx",
};
// All zero until init_if_vars_true runs, so before that even the predicate "1" is false.
int32_t if_vars_true[N_IF_VARS];

if_stack_entry if_stack[MAX_IF_STACK];
// This index and the two pointers below describe one position and must move together, as push_if
// and pop_if do.
int32_t if_nest_level = 0;
if_stack_entry *if_state = &if_stack[0];
if_stack_entry *prev_if_state = nullptr;

// Line counter and source name, for messages only.
static int32_t if_line = 1;
// Set only by remove_comments_and_false_if_statements; a direct call of remove_false_if_statements
// reports the name left from the last such call.
static std::string if_source_name;

static bool whitespace_p(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int if_var_index(const char *name) {
  for (int i = 0; i < N_IF_VARS; i++)
    if (strcmp(if_vars[i], name) == 0) return i;
  return -1;
}

void init_if_vars_true() {
  for (int i = 0; i < N_IF_VARS; i++) if_vars_true[i] = 0;
  static const char *const true_vars[] = {"1", "widgets", "optional_inputs", "super_colors", "shake"};
  // Looked up by name, so reordering if_vars does not change which ones are true.
  for (const char *name : true_vars) {
    int i = if_var_index(name);
    if (i >= 0) if_vars_true[i] = 1;
  }
}

void remove_comments(char *text) {
  if (!text) return;
  char *out = text;
  const char *in = text;
  while (*in) {
    if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n' && *in != '\r') in++;
      // The line end that stopped the skip is copied by the next round, which keeps later line
      // numbers right.
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

// predicate := var { "|" var }
int eval_if_predicate(const char *predicate) {
  if (!predicate || !*predicate) {
    print_dbg("WARNING in %s line %d: empty #if or #elseif predicate string.\n",
              if_source_name.c_str(), if_line);
    return 0;
  }
  // Bars become spaces, so "ae|shake" is tested as two words: ae is false, shake is true, and the
  // result is 1. Words after the first true one are not looked at, so an unknown name there gives
  // no warning.
  std::string words(predicate);
  for (char &c : words)
    if (c == '|') c = ' ';
  size_t pos = 0;
  while (pos < words.size()) {
    if (words[pos] == ' ') {
      pos++;
      continue;
    }
    size_t end = words.find(' ', pos);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(pos, end - pos);
    int i = if_var_index(word.c_str());
    if (i < 0)
      print_dbg("WARNING in %s line %d: unknown if var in predicate: %s \n",
                if_source_name.c_str(), if_line, word.c_str());
    else if (if_vars_true[i])
      return 1;
    pos = end;
  }
  return 0;
}

// Reads the predicate after a hash word: skips whitespace (counting newlines)
// from *pos and takes the next whitespace-free word; *pos ends after it.
static std::string read_predicate(const char *text, size_t *pos) {
  size_t p = *pos;
  while (text[p] && whitespace_p(text[p])) {
    if (text[p] == '\n') if_line++;
    p++;
  }
  // Whitespace ends the predicate: "ae | shake" yields just "ae", and "| shake" remains as
  // ordinary text. At the end of the text the word is empty, which evaluates as false with a
  // warning.
  size_t start = p;
  while (text[p] && !whitespace_p(text[p])) p++;
  *pos = p;
  return std::string(text + start, p - start);
}

static void push_if(int32_t truth) {
  // Read before if_state moves to the new entry. Inside a dropped section the new entry is off
  // whatever its own predicate says.
  int32_t enclosing_on = if_state->on;
  prev_if_state = if_state;
  if_nest_level++;
  if_state = &if_stack[if_nest_level];
  if_state->on = (enclosing_on && truth) ? 1 : 0;
  if_state->taken = truth;
  if_state->else_seen = 0;
  if_state->line = if_line;
}

// The caller must have checked that a conditional is open; at level 0 the index would go negative.
static void pop_if() {
  if_nest_level--;
  if_state = &if_stack[if_nest_level];
  prev_if_state = if_nest_level > 0 ? &if_stack[if_nest_level - 1] : nullptr;
}

int remove_false_if_statements(char *text) {
  if (!text) return -1;
  // Everything is reset here because a refused text returns with its conditionals still on the
  // stack.
  init_if_vars_true();
  if_line = 1;
  if_nest_level = 0;
  if_state = &if_stack[0];
  prev_if_state = nullptr;
  if_stack[0] = if_stack_entry{1, 1, 0, 1};
  const char *name = if_source_name.c_str();

  size_t out = 0;  // where the next kept byte goes
  size_t seg = 0;  // start of the current segment
  size_t i;
  for (;;) {
    // Scan the segment up to a hash word outside quotes.
    bool in_quote = false;
    char prev = '\0';
    for (i = seg; text[i]; i++) {
      char c = text[i];
      if (c == '#' && !in_quote) break;
      if (c == '\n') if_line++;
      if (c == '"' && prev != '\\') in_quote = !in_quote;
      prev = c;
    }
    if (!text[i]) break;

    if (if_state->on) {
      // The ranges may overlap, hence memmove; out never passes seg. For "a #if 0 b #endif c", "a
      // " is kept, " b " is dropped and " c" moves to offset 2, giving "a  c".
      memmove(text + out, text + seg, i - seg);
      out += i - seg;
    }
    size_t next = i;
    while (text[next] && !whitespace_p(text[next])) next++;
    std::string word(text + i, next - i);

    if (word == "#if" || word == "#ifnot") {
      std::string predicate = read_predicate(text, &next);
      // push_if has no bounds check and relies on this one. With ten entries, nine conditionals
      // fit and the tenth is refused.
      if (if_nest_level >= MAX_IF_STACK - 1) {
        // The whole text is refused, so the load that asked for it fails.
        Q_error(8, "In %s line %d: #if nesting > %d.", name, if_line, MAX_IF_STACK);
        text[0] = '\0';
        return -1;
      }
      // Evaluated in dropped text too, so unknown names are reported there as well. An empty
      // predicate counts as false, which makes #ifnot true.
      int32_t truth = eval_if_predicate(predicate.c_str());
      if (word == "#ifnot") truth = !truth;
      push_if(truth);
    } else if (word == "#elseif") {
      // Read before the level check, so a stray #elseif is removed together with its predicate.
      std::string predicate = read_predicate(text, &next);
      if (if_nest_level == 0) {
        print_dbg("ERROR in %s line %d: #elseif not within an #if \n", name, if_line);
      } else if (if_state->else_seen) {
        print_dbg("ERROR in %s line %d: #elseif follows #else within the same #if \n", name, if_line);
        if_state->on = 0;
      } else {
        int32_t truth = eval_if_predicate(predicate.c_str());
        // For #if 0, #elseif 1, #elseif 1 the second branch is on and sets taken, which turns the
        // third off.
        if_state->on = (prev_if_state->on && !if_state->taken && truth) ? 1 : 0;
        if_state->taken |= truth;
      }
    } else if (word == "#else") {
      if (if_nest_level == 0) {
        print_dbg("ERROR in %s line %d: #else not within an #if \n", name, if_line);
      } else if (if_state->else_seen) {
        print_dbg("ERROR in %s line %d: more than one #else within an #if \n", name, if_line);
        if_state->on = 0;
      } else {
        if_state->on = (prev_if_state->on && !if_state->taken) ? 1 : 0;
        if_state->else_seen = 1;
      }
    } else if (word == "#endif") {
      if (if_nest_level == 0)
        print_dbg("ERROR in %s line %d: #endif not within an #if \n", name, if_line);
      else
        pop_if();
    } else {
      // Any other hash word is text and follows the current section; the warning appears even
      // where the word is dropped.
      if (if_state->on) {
        memmove(text + out, text + i, next - i);
        out += next - i;
      }
      if (word != "#ref")
        print_dbg("WARNING in %s line %d: unknown hash command: %s \n", name, if_line, word.c_str());
    }
    seg = next;
  }

  if (if_nest_level > 0)
    print_dbg("WARNING in %s line %d: unclosed #if statement \n", name, if_state->line);
  memmove(text + out, text + seg, i - seg);
  out += i - seg;
  text[out] = '\0';
  return 0;
}

int remove_comments_and_false_if_statements(char *text, const char *name) {
  if_source_name = name ? name : "";
  if (!text) return -1;
  // Comments must go first, or a hash word inside one would be obeyed as a directive.
  remove_comments(text);
  return remove_false_if_statements(text);
}
