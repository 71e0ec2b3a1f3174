// The host's plug expressions: a small arithmetic language in which a plug's
// value can be given as text, such as ".5*width" or
// "(A.active>0 ? A.width : 0)*xPixelUnit".
//
// Grammar (blanks separate tokens and are otherwise ignored):
//   expr     := ternary
//   ternary  := or [ '?' expr ':' ternary ]
//   or       := and { '||' and }
//   and      := compare { '&&' compare }
//   compare  := sum { ('==' | '!=' | '<' | '<=' | '>' | '>=') sum }
//   sum      := product { ('+' | '-') product }
//   product  := unary { ('*' | '/') unary }
//   unary    := ('-' | '+' | '!') unary | primary
//   primary  := number | name [ '(' [ arg { ',' arg } ] ')' ] | '(' expr ')'
//   arg      := expr [ '@' expr ]        a key value@frame, only in Linear(V)
//             | '[' expr [',' expr [',' expr]] ']' '@' expr
//                                        a key [value, slope in, slope out]@frame,
//                                        only in Hermite(V)
//   name     := (letter | '_') { letter | digit | '_' | '.' }
//
// Values are doubles; comparisons, '&&', '||' and '!' give 1 or 0; a
// division by zero gives 0. Functions: max(a, ...), min(a, ...), abs(a),
// GetDefaultAspect(), and the animation curves Linear(cycle, v@f, ...), read
// at the current frame (the context's "time"), and LinearV(x, cycle, v@f,
// ...), the same curve read at x. A curve runs piecewise linear through its
// keys (value v at frame f, in frame order); before the first key and after
// the last it continues by its cycle mode: 0 keeps the end values, 1 keeps
// the end segments' slopes, 2 repeats the keys, 3 mirrors them (forwards,
// backwards, ...), 4 repeats them each time raised by the last value minus
// the first. Hermite(cycle, ...) and HermiteV(x, cycle, ...) take the same
// keys, or [value, slope in, slope out]@frame, and join them by cubics with
// those slopes (per frame; 0 when not given), so flat keys ease in and out;
// keeping slopes past the ends follows the end keys' slopes. Names are resolved by the caller's context; only the branch
// that ?: takes is resolved.
#pragma once

#include <string>

class NRiExprContext {
 public:
  virtual ~NRiExprContext() = default;
  // The value of a name; false when the name means nothing here.
  virtual bool lookup(const std::string &name, double *value) = 0;
  // The value of GetDefaultAspect().
  virtual double defaultAspect() = 0;
};

// Evaluates text. On success stores the value and returns true; otherwise
// stores a message that says what is wrong and where, and returns false.
// When note is given, it receives what the evaluation did that its writer
// may not have meant (the first division by zero, and where), else nothing.
bool nri_expr_eval(const char *text, NRiExprContext *ctx, double *value, std::string *error,
                   std::string *note = nullptr);

// The note for a value an expression gave that is no finite number ("the
// value inf is not a finite number"); empty for a finite one.
std::string nri_not_finite_note(double value);

// Checks the syntax and the function names only; names are not resolved.
bool nri_expr_check(const char *text, std::string *error);
