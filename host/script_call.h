// The script-call protocol: the host's script creates an effect node by
// calling the node type's exported entry function Q_<Node>(n, ...). After the
// entry function has built the node and connected its image inputs, the rest
// of the call, from the effect name on, is read here:
//   n                 the number of arguments after n
//   image inputs      one per image input of the node type (read by the caller)
//   version           the version string of the script (read by the caller)
//   effect name       only when the node type has more than one effect name
//   parameter values  one expression text per value of the selected effect's
//                     parameters, in order
//   clip mode         optional, one more text
// Every item from the effect name on is a zero-terminated string. Scripts of
// older releases stay readable: a "Gradient" script older than 1.9 names no
// effect, and a "Warp Chroma" script of 0.9501 or older has no values for
// the five colour-balance parameters.
#pragma once

#include <cstdarg>

class EffectNodePlugs;

// The version every accepted call leaves in the node's "version" plug.
constexpr float SCRIPT_CALL_VERSION = 2.03f;

// Reads the effect name, parameter values and clip mode of a call with n
// arguments from args (positioned on the effect name) into the node's plugs.
// Returns 1 when the call was accepted, 0 when it has too few arguments
// ("Vazadara %s: not enough arguments; need at least %d\n" at level 8 with the
// node type's name; only "version" was set then). Surplus arguments are
// ignored; missing trailing values leave their parameters as they were. An
// effect name the node does not know selects the first effect, and the
// selector keeps the name with ": " in front.
int set_params_from_args(EffectNodePlugs &s, const char *version, int n, va_list args);
