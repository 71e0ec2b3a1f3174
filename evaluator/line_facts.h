// The pixel loop's step numbers, for kernels that remember what they found
// out about a line (whether its values are all one) while it cannot change.
//
// The loop gives every row or strip it evaluates a new number, per worker,
// before its nodes run: from then until the next number, a line any node
// reads keeps its values (each node writes only its own lines, once, before
// the nodes after it read them). Numbers only grow on a thread, so a fact
// remembered under an earlier number is never taken for a current one.
// Outside the loop the number is 0 and nothing is remembered.
#pragma once

#include <cstdint>

extern thread_local constinit uint64_t line_facts_step;
