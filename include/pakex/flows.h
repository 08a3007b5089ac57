#pragma once
// The flows the option loop runs. Each returns to the loop; a flow that ends the handling of
// options sets run.end_run.
#include "pakex/session.h"

namespace pakex {

// "/d": the chain walk with the listing, the space report and the microcode report.
void print_listing(Session& session);

// An option followed by "release" or "extract".
void release_or_extract(Session& session);

// Every other option: prepare the input, then add or replace the module.
void add_module(Session& session);

}  // namespace pakex
