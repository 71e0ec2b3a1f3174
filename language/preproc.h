// The preprocessor of effect-definition texts: removes "//" comments and keeps
// or drops #if sections by the build targets this plug-in is made for, in
// place, before a text is indexed and read. Other hash words pass through
// (#ref lines reach the reader whole). Messages go to the debug output, each
// with the source's name and line number; after a message the pass goes on,
// except for conditionals nested past the limit: that is an error (Q_error,
// level 8) and the text is refused.
//
// Directives (a hash word outside quotes; its predicate is the next
// whitespace-free word, possibly on a following line):
//   #if P   #ifnot P   #elseif P   #else   #endif
// A predicate is if-var names joined by '|', true when any named var is.
#pragma once

#include <cstdint>

constexpr int N_IF_VARS = 15;
// if_stack entries: entry 0 stands for the text outside any conditional, so at
// most MAX_IF_STACK - 1 conditionals can be open at once.
constexpr int MAX_IF_STACK = 10;

// The if-var names, in table order.
extern const char *const if_vars[N_IF_VARS];
// Truth of each if-var in this build, rebuilt by init_if_vars_true.
extern int32_t if_vars_true[N_IF_VARS];

// One open conditional.
struct if_stack_entry {
  int32_t on;         // 1 while text is kept
  int32_t taken;      // non-zero once a branch of this conditional was true
  int32_t else_seen;  // 1 after its #else
  int32_t line;       // line of its opening #if
};
extern if_stack_entry if_stack[MAX_IF_STACK];
// Number of open conditionals, 0 to MAX_IF_STACK - 1.
extern int32_t if_nest_level;
// The top entry, and the one below it (null at level 0).
extern if_stack_entry *if_state;
extern if_stack_entry *prev_if_state;

// The entry point: removes comments and false sections of text in place
// (the text only shrinks and stays terminated). name (null for "") is used
// in messages. Returns 0, or -1 when more than MAX_IF_STACK - 1 conditionals
// were open at once: that is reported once and the text is left empty.
int remove_comments_and_false_if_statements(char *text, const char *name);
// Deletes every "//" up to, not including, the next newline or carriage
// return. Quotes are not considered; line ends stay.
void remove_comments(char *text);
// The conditional pass alone; results as the entry point's.
int remove_false_if_statements(char *text);
// Truth (0 or 1) of one predicate.
int eval_if_predicate(const char *predicate);
void init_if_vars_true();
