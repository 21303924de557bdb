/*
 * Resolves the filter state per thread: the one bound there, or one process-wide state while none
 * is.
 */
#include "wavelet/filter_state.h"

namespace {

filter_state process_state;
thread_local filter_state* bound_state = nullptr;

}  // namespace

filter_state& active_filter_state() { return bound_state != nullptr ? *bound_state : process_state; }

filter_state* bind_filter_state(filter_state* st)
{
    filter_state* previous = bound_state;
    bound_state = st;
    return previous;
}
