#pragma once
#include "pakex/session.h"

namespace pakex {

// Handles the option at run.arg_index and advances arg_index past it and its arguments.
// Sets run.option_failed or run.end_run when the run is to end after it.
void run_option(Session& session);

// Applies the kind table's row for run.option_code: load_address_text and type_word.
// Consumes the address argument of "/other". Sets option_failed for a kind that cannot be
// handled.
void apply_kind(Session& session);

}  // namespace pakex
