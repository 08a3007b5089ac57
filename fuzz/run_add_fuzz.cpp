// libFuzzer target: whole runs of the add flow on damaged images (see whole_run_support.h).
#include "whole_run_flows.h"

PAKEX_WHOLE_RUN_FUZZ_TARGET(pakex::fuzz::add_flow())
