// Shared parameters. A node type offers several effects, each compiled into
// its own genotype with its own Params. Parameters marked shared that carry
// the same name in several of these effects are made into one Param, so a
// value set while one effect is selected is still there when the user picks
// another. The host adapter runs the set-up once per node, after the node's
// genotypes and effect table exist and before it makes the host plugs. The
// same pass records in every widget request which effects it belongs to,
// and prints (on standard error) where the definitions of a shared name
// disagree; the first definition wins regardless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "language/param.h"

constexpr int MAX_SHARED_PARAMS = 100;

// One shared name of the process-wide table.
struct shared_param_record {
  std::string name;                  // the parameter name (any length)
  Param *param;                      // the first parameter registered under it
  std::vector<uint8_t> effect_list;  // popup indices of the effects that use it, in order found
  int32_t n_effects;                 // entries of effect_list
};

// The whole pass over the effects of one node type: effects[k] is the genotype
// of popup entry k (the first variant of each effect name), n_effects of them
// (at most 64). Bit 0 of flags suppresses the second structure check.
// Afterwards the genotypes hold one Param per shared name, referenced once
// per holder. The effect table's set_up_shared_params(table, flags) calls it.
void set_up_shared_params_for_genotypes(genotype *const *effects, int n_effects, int flags);

// Empties the table.
void reset_shared_params();
// The record whose name equals name exactly, or null.
shared_param_record *is_param_shared(const char *name);
// With make_shared, marks p shared first. A shared p whose name has no record
// gets one; past MAX_SHARED_PARAMS names this reports "Too many shared params
// in %s (%s=%d)\n" at level 8 and p is not registered.
void remember_shared_param(Param *p, int make_shared);
// Compares p with the record of its name and prints the mismatches.
void check_shared_param(Param *p);

// The same over the parameters of genotype i of the current Globals record.
void remember_shared_params_for_effect(int i);
void make_all_params_shared_for_effect(int i);
void check_shared_params_for_effect(int i);
// For every genotype of the current Globals record whose effect name was
// compiled first into an earlier genotype, replaces each of its parameters by
// the parameter at the same position there.
void set_non_first_genotype_params_to_first();
