// libFuzzer target: whole runs of "/d", a listing, on damaged images (see whole_run_support.h).
#include "whole_run_flows.h"

PAKEX_WHOLE_RUN_FUZZ_TARGET(pakex::fuzz::listing_flow())
