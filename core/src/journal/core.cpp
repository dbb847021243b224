/*
 * Ties the generic state core to the journal: the call operator passes each event on to apply, and
 * both append_json overloads forward to the lib templates.
 */
#include "journal/core.hpp"

#include "journal/reducer.hpp"
#include "lib/json.hpp"
#include "lib/next_batch.hpp"

namespace kivo_core::journal {

void Reducer::operator()(ConnectionState& state, const JournalEvent& event) const { apply(state, event); }

void append_json(const Snapshot& snapshot, std::string& out) { lib::append_json(snapshot, out); }

void append_json(const Sequenced& sequenced, std::string& out) { lib::append_json(sequenced, out); }

}  // namespace kivo_core::journal

// These match the extern template declarations in the header; without them its users would fail to
// link.
template class kivo_core::lib::Core<kivo_core::journal::ConnectionState, kivo_core::journal::JournalEvent,
                                    kivo_core::journal::Reducer>;
template class kivo_core::lib::Subscription<kivo_core::journal::JournalEvent>;
