// The host's node framework, in our own small layer: names and the class
// registry, plugs and image plugs, nodes, global plugs and the script,
// messages, cache allocators, plug-in objects, the script compiler,
// transition types, overlay controls, user-interface declarations, plug
// expressions and the worker threads. The plug-in and the command-line host
// link the one shared library, so both see one registry and one set of
// globals.
#pragma once

#include "platform/nrihost/nriarray.h"
#include "platform/nrihost/nriexpr.h"
#include "platform/nrihost/nriglobals.h"
#include "platform/nrihost/nrimath.h"
#include "platform/nrihost/nriname.h"
#include "platform/nrihost/nrinode.h"
#include "platform/nrihost/nriplug.h"
#include "platform/nrihost/nrisys.h"
#include "platform/nrihost/nriui.h"
#include "platform/threads.h"
