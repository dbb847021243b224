#pragma once
// The journal of one connection: a state core over the connection state, changed by journal
// events through the reducer. The recorder creates one per connect, publishes into it and closes
// it; the desktop subscribes to it.

#include "journal/journal_event.hpp"
#include "journal/state.hpp"
#include "lib/core.hpp"

#include <cstddef>

namespace kivo_core::journal {

struct Reducer {
  void operator()(ConnectionState& state, const JournalEvent& event) const;
};

using Core = lib::Core<ConnectionState, JournalEvent, Reducer>;
using Subscription = lib::Subscription<JournalEvent>;
using Snapshot = lib::Snapshot<ConnectionState>;
using Sequenced = lib::Sequenced<JournalEvent>;
using Batch = lib::Batch<JournalEvent>;

// {"revision":...,"state":{...}}
void append_json(const Snapshot& snapshot, std::string& out);
// {"revision":...,"event":...,"storedId":...,"storageFailed":...,"mentioned":...,"monitored":...}
void append_json(const Sequenced& sequenced, std::string& out);

}  // namespace kivo_core::journal

// Made once, in journal/core.cpp (next_batch included).
extern template class kivo_core::lib::Core<kivo_core::journal::ConnectionState,
                                           kivo_core::journal::JournalEvent, kivo_core::journal::Reducer>;
extern template class kivo_core::lib::Subscription<kivo_core::journal::JournalEvent>;
