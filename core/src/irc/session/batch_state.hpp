#pragma once
// The open batches a session keeps while their lines arrive: reassembled multiline messages,
// chat-history pages with their nested batches, the TARGETS listing and a bouncer's network
// listing.

#include "irc/protocol/message.hpp"
#include "irc/protocol/records.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo_core::irc {

// One incoming draft/multiline batch being assembled.
struct Multiline {
  std::string target;
  std::string text;
  Message opening;  // the opening BATCH line as parsed
  std::uint64_t lines = 0;
  bool as_notice = false;
  bool overflowed = false;
};

// One open chathistory batch.
struct HistoryPage {
  std::optional<std::int64_t> newest;
  std::string target;
  std::optional<std::string> last_msgid;
  std::uint64_t count = 0;
  // The message ids of the messages at the newest time, while every one of them has one.
  std::vector<std::string> at_newest;
  bool at_newest_known = true;
  std::uint64_t fresh = 0;             // messages that are not repeats
  std::vector<std::string> repeats;    // ids an earlier page brought: dropped when they come again
};

// The open draft/chathistory-targets batch and what it has collected.
struct TargetsBatch {
  std::string reference;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> targets;
};

// The open network listing of a bouncer and the networks collected so far (at most 1001: one
// more than a listing reports marks it as cut).
struct NetworkBatch {
  std::string reference;
  std::vector<BouncerNetwork> networks;
};

struct Batches {
  std::map<std::string, Multiline, std::less<>> multiline;      // at most 8
  std::map<std::string, HistoryPage, std::less<>> history_pages;
  std::map<std::string, std::string, std::less<>> nested;       // at most 100
  std::optional<TargetsBatch> targets;
  std::optional<NetworkBatch> networks;
  // Open znc.in/playback batches: a bouncer replaying what it kept while no client was attached.
  std::set<std::string, std::less<>> playback;                  // at most 100
};

}  // namespace kivo_core::irc
