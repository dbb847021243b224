#pragma once
// The live cache of one session's LIST answer: its fetch status, whether a new LIST is worth
// sending, and searches over it. Copies of the handle share one cache; each operation holds the
// lock for its own duration only, and a search runs after the lock is released.

#include "channel_list/channel_entry.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_core {

class ChannelList {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t max_entries = 100000;
  // The entries' texts and records together: room for max_entries of the answers of the largest
  // networks (names and topics average well under 160 bytes), while 100000 entries with the
  // longest texts a valid server sends would take three times as much.
  static constexpr std::size_t max_bytes = std::size_t{32} << 20;
  static constexpr std::size_t max_results = 150;

  ChannelList();                    // the steady clock
  explicit ChannelList(Clock now);  // for tests

  // A LIST is about to be sent.
  void requested();
  // The LIST line was refused, so the request was never sent.
  void abandon();
  // LIST start reply (321).
  void started();
  // One entry reply (322).
  void push(std::string channel, std::uint32_t users, std::string topic);
  // LIST end reply (323).
  void finished();
  // ISUPPORT news: SAFELIST gives (true, nothing), CHANTYPES gives (false, its value).
  void support(bool safelist, std::optional<std::string> chantypes);

  // Whether a LIST should be sent now without the user forcing it.
  [[nodiscard]] bool wants_fetch() const;
  // The status and up to 150 entries matching `query`.
  [[nodiscard]] ChannelListInfo info(std::string_view query) const;

  // Test hook: behave as if a holder had failed half-way; the next operation ends the process.
  void poison_for_test();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo_core
