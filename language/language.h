// The effect language's front door: the character source and tokenizer, the
// preprocessor, the string hash table, the genotype and node records with
// their storage, the node-function table, the definition reader with its
// modifiers and parameter options, the writer, the compile passes and their
// sequence, the configuration settings, the parameter model, the definition
// loaders and custom-effect headers, the render driver, the effect loading
// and clean-up, and the user abort and input-name queries.
#pragma once

#include "language/source.h"
#include "language/preproc.h"
#include "language/hashtable.h"
#include "language/funinfo.h"
#include "language/genotype.h"
#include "language/globals.h"
#include "language/nodestore.h"
#include "language/plugs.h"
#include "language/param.h"
#include "language/screen.h"
#include "language/shared_params.h"
#include "language/effect_table.h"
#include "language/reader.h"
#include "language/modifiers.h"
#include "language/options.h"
#include "language/writer.h"
#include "language/bind.h"
#include "language/elnum_ctx.h"
#include "language/const_flags.h"
#include "language/image_nodes.h"
#include "language/temp_index.h"
#include "language/temp_bind.h"
#include "language/source_area.h"
#include "language/compile.h"
#include "language/config.h"
#include "language/user_abort.h"
#include "language/loading.h"
#include "language/custom_effects.h"
#include "language/driver.h"
#include "language/effect_load.h"
