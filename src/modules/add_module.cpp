#include "modules/add_flow.h"
#include "pakex/flows.h"

namespace pakex {

void add_module(Session& session) {
    PreparedInput input;
    if (prepare_input(session, input) != Prepared::ready) return;
    add_or_replace(session, input);
}

}  // namespace pakex
