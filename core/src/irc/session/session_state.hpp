#pragma once
// The state of one running session, owned by its task and shared by the loop's handlers. Fields
// beyond the ones the loop itself needs are added by the handlers that use them.

#include "casemapping.hpp"
#include "irc/session/batch_state.hpp"
#include "irc/session/channel_modes.hpp"
#include "general/shared_general.hpp"
#include "irc/protocol/event.hpp"
#include "irc/session/held_bytes.hpp"
#include "irc/session/history_from.hpp"
#include "irc/session/member_channels.hpp"
#include "irc/session/paced_requests.hpp"
#include "irc/protocol/records.hpp"
#include "irc/session/registration.hpp"
#include "irc/session/session_limits.hpp"
#include "runtime/channel.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace boost::asio {
class thread_pool;
}
namespace kivo_core {
class IgnoreList;
class ChannelList;
}
namespace kivo_core::runtime {
class WriteHalf;
}

namespace kivo_core::irc {

using Clock = std::chrono::steady_clock;

// The keep-alive: a PING after a quiet spell, and its answer awaited.
struct Liveness {
  std::optional<std::string> pending;  // the token of the unanswered PING
  Clock::time_point deadline;
  bool probed = false;  // a probe asked for a PING now: received lines do not put it off
  std::uint64_t counter = 0;

  struct Ping {
    std::string token;
  };
  struct Timeout {};
  // Nothing due, a new PING to write, or an unanswered one.
  [[nodiscard]] std::variant<std::monostate, Ping, Timeout> tick(Clock::time_point now, Clock::duration answer_within);
};

struct MultilineLimits {
  std::uint64_t max_bytes = 0;
  std::optional<std::uint64_t> max_lines;
  friend bool operator==(const MultilineLimits&, const MultilineLimits&) = default;
};
// The sending limits of a "draft/multiline" value; none without a usable "max-bytes".
[[nodiscard]] std::optional<MultilineLimits> multiline_limits(std::string_view value);

// What the server puts in front of the user's own lines when it hands them on to others,
// ":nick!user@host ", as far as the server has shown it: the user name and host of the own
// nickname, each none until a line shows it, and each the longest shown since the server last
// reported it (note_own_address, note_own_prefix).
struct OwnAddress {
  std::optional<std::string> user;
  std::optional<std::string> host;
  // Whether the server itself has reported each (note_own_address): until then what is kept
  // comes only from the prefix of lines, which behind a bouncer may show a host from long ago.
  bool user_reported = false;
  bool host_reported = false;
  std::size_t registered_user = 0;  // the bytes of the user name the session registered with
};
// The bytes of that prefix. An unknown user name counts as "~" and the registered one or 10 bytes,
// whichever is longer; an unknown host as `host_bound`. A part the server has not reported counts
// no shorter than an unknown one.
[[nodiscard]] std::size_t relay_prefix_bytes(const OwnAddress& address, std::string_view nickname);
// The most bytes a host takes that the session has not been shown yet.
inline constexpr std::size_t host_bound = 64;

// A conversation whose chat history has been requested: the requests written so far and
// whether the first one asked for what came after a stored time.
struct RequestedHistory {
  std::uint8_t pages = 0;
  bool after = false;
  std::vector<std::string> seen;  // message ids the next page may bring again
};

// Folded names of the channels whose WHO the periodic refresh queued, and of the own nickname
// while its WHO after the welcome is unanswered: their replies are taken quietly. Open
// addressing: a refresh adds one per joined channel, tens of thousands at once.
using QuietChannels = boost::unordered_flat_set<std::string>;

struct SessionState {
  SessionState(runtime::WriteHalf& writer, runtime::Sender<Event>& events, SharedGeneral settings,
               const SessionLimits& limits)
      : writer(writer), events(events), settings(std::move(settings)), limits(limits) {}

  runtime::WriteHalf& writer;
  runtime::Sender<Event>& events;
  SharedGeneral settings;
  const SessionLimits& limits;

  std::string nickname;
  // Until the welcome: the own nickname the caller shows, when it is not `nickname`; the welcome
  // is compared with it.
  std::optional<std::string> shown_nickname;
  OwnAddress own_address;
  bool registered = false;
  Casemapping casemapping;
  // A declared case mapping that waits for its turn, and when the next change may be made.
  std::optional<Casemapping> casemapping_due;
  Clock::time_point rekey_allowed_at{};
  bool echo_message = false;
  bool away_notify = false;
  bool extended_join = false;
  std::vector<std::string> acknowledged;
  std::optional<MultilineLimits> multiline;
  std::deque<std::string> backup_nicknames;  // still to try while unregistered
  bool registered_before = false;            // a reconnection: a nickname in use is not final
  bool oper = false;
  std::optional<std::int64_t> welcome_time;  // server time of the 001 line

  // Channels and members; every key is folded with `casemapping`.
  ChannelModes channel_modes;
  std::map<std::string, std::string> joined_channels;  // folded name -> name as the server sent it
  PendingNames pending_names;
  MemberIndex member_index;
  MemberChannels member_channels;  // the member index by nickname; use member_channels_now()
  std::unordered_map<std::string, ChannelSettings> channel_settings;
  std::map<std::pair<std::string, char32_t>, std::vector<ModeListEntry>> pending_lists;
  std::vector<MemberUpdate> who_updates;
  std::unordered_map<std::string, bool> away_cache;
  std::unordered_set<std::string> bot_nicks;

  // Batches, chat history and bouncer networks.
  Batches batches;
  std::uint32_t history_limit = 100;
  bool msgref_timestamp = true;
  bool msgref_msgid = false;
  std::shared_ptr<const HistoryCallback> history_callback;  // kept only when history can be fetched
  bool history_started = false;
  std::deque<std::pair<std::string, HistoryFrom>> history_queue;  // conversations still to request
  std::optional<std::string> history_current;  // the folded queued conversation in flight
  std::unordered_map<std::string, RequestedHistory> requested_history;  // folded target -> its requests
  boost::asio::thread_pool* blocking = nullptr;  // where the history cursor is asked
  bool awaiting_netid = false;
  std::optional<std::string> bound_network;
  bool network_listing_requested = false;

  // Typing notifications received: (folded sender, folded target) -> state and arrival.
  std::map<std::pair<std::string, std::string>, std::pair<Typing, Clock::time_point>> typing_received;
  // CTCP answers: at most 3 per 10 seconds.
  Clock::time_point ctcp_window_start;
  std::uint32_t ctcp_window_count = 0;

  bool typing_denied = false;
  std::unordered_map<std::string, std::pair<Typing, Clock::time_point>> typing_last;
  std::unordered_map<std::string, Clock::time_point> typing_sent;
  std::set<std::string> typing_refused;

  PacedRequests requests;
  QuietChannels quiet_who;
  Clock::time_point next_request_at;
  Clock::time_point who_due;
  Liveness liveness;
  Clock::time_point registration_deadline;

  // The live ignore list the session was started with (none: nothing is ignored).
  std::shared_ptr<IgnoreList> ignores;

  [[nodiscard]] bool acknowledged_cap(std::string_view name) const;

  // The server-supplied state's charge (see held_bytes.hpp), and whether `more` bytes still fit
  // the session's budget.
  HeldBytes held;
  [[nodiscard]] std::size_t server_bytes() const {
    return held.total() + pending_names.bytes() + member_channels.bytes();
  }
  [[nodiscard]] bool has_room(std::size_t more) const { return server_bytes() + more <= limits.server_bytes; }
  [[nodiscard]] std::size_t room() const {
    return server_bytes() < limits.server_bytes ? limits.server_bytes - server_bytes() : 0;
  }
  // The channels of each member, in step with `member_index`.
  MemberChannels& member_channels_now() {
    member_channels.ensure(member_index);
    return member_channels;
  }
  // Keeps `settings` as a channel's table in place of the one it has; false (nothing changed)
  // when the table grows beyond the budget.
  bool replace_settings(const std::string& channel_key, ChannelSettings settings);

  // The shared channel-list cache the LIST replies and ISUPPORT feed; may be null.
  std::shared_ptr<ChannelList> channel_list;
};

// Takes the welcome reply's nickname (its first parameter, when it has one) as the own nickname;
// answers whether it differs from the one shown before.
[[nodiscard]] bool take_welcome(SessionState& state, std::span<const std::string_view> params);

// Keeps the user name and host that the server reports for the own nickname (CHGHOST, the
// displayed host, WHO and WHOIS replies), shorter or longer than the ones kept, and marks them
// reported; empty ones and ones with a space are not addresses and change nothing.
void note_own_address(SessionState& state, std::string_view user, std::string_view host);
// The same for the prefix of a live line of the own nickname, which only lengthens what is kept.
// Behind a bouncer such a line may be the bouncer's own (an echo, its JOIN or NICK when a client
// attaches), written with a host it learnt earlier, while the server hands the user's lines on
// behind a longer one it has reported since.
void note_own_prefix(SessionState& state, std::string_view user, std::string_view host);

// After each welcome the session asks the server for the own address, so that what the prefix of
// lines shows (see note_own_prefix) is soon replaced by what the server reports: the line "WHO
// {nickname}", whose reply is taken quietly (quiet_who). None when the nickname cannot go into a
// line.
[[nodiscard]] std::optional<std::string> own_address_request(SessionState& state);

// The charges of the tables counted again from what they hold (the running totals must agree).
[[nodiscard]] HeldBytes recount_held(const SessionState& state);

}  // namespace kivo_core::irc
