// What the files of the host stand-in share and nothing outside needs.
#pragma once

#include <string>

#define NRI_HIDDEN __attribute__((visibility("hidden")))

// v truncated toward zero; a value beyond the int range gives the nearer
// end, at any magnitude (infinities too), and NaN gives 0 (the conversion
// never has undefined behaviour).
NRI_HIDDEN int nri_float_to_int(double v);

// v narrowed to float; values beyond the float range give +-infinity and NaN
// stays NaN (the conversion never has undefined behaviour).
NRI_HIDDEN float nri_to_float(double v);

// The shortest text that reads back as the same float (as the same int for
// int plugs): "0.5", "2.03", "720".
NRI_HIDDEN std::string nri_format_number(double v, bool as_int);

// The number a text starts with (after blanks), or 0 when it starts with
// none.
NRI_HIDDEN double nri_text_number(const char *text);

// True when the whole text (blanks around it allowed) is one number.
NRI_HIDDEN bool nri_text_is_number(const char *text, double *value);

// Invalidates every plug whose expression reads the time, and what depends
// on them. Called when the current time changes.
NRI_HIDDEN void nri_time_changed();
