// The per-line stage: every received line passes here before its handler. It reads the tags the
// session uses, keeps the open multiline, chat-history and TARGETS batches, reassembles multiline
// messages, drops lines of ignored senders, clears typing state, reports bots and decides whether
// the line is replayed history.

#include "ignore/ignore_list.hpp"
#include "irc/session/lines/bouncer_lines.hpp"
#include "irc/protocol/text.hpp"
#include "irc/protocol/ctcp.hpp"
#include "irc/session/history.hpp"
#include "irc/session/lines/line_handlers.hpp"
#include "irc/session/server_bounds.hpp"
#include "irc/session/session_state.hpp"
#include "server_time.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kivo_core::irc {

namespace {

// A line without a 001 time is history when it is older than a minute.
constexpr std::int64_t replay_age_ms = 60001;

bool is_channel_name(std::string_view target) {
  return !target.empty() && (target.front() == '#' || target.front() == '&');
}

bool is_message(const Message& line) { return line.is(Command::PRIVMSG) || line.is(Command::NOTICE); }

// Sender, source, user and host from the prefix; time, message id and the bot tag from the tags.
void read_values(const Message& line, LineValues& values) {
  values.sender_nick = {};
  values.source = {};
  values.user = {};
  values.host = {};
  if (const auto& prefix = line.prefix()) {
    if (prefix->kind == Prefix::Kind::User) {
      values.sender_nick = prefix->name;
      values.user = prefix->user;
      values.host = prefix->host;
    }
    values.source = prefix->name;
  }
  values.line_time.reset();
  values.line_msgid.reset();
  values.has_bot_tag = false;
  // One pass over the tags; the first tag of each key decides.
  bool seen_time = false, seen_msgid = false;
  for (const Tag& tag : line.tags()) {
    if (!seen_time && tag.key == "time") {
      seen_time = true;
      if (tag.value) values.line_time = server_time::parse(*tag.value);
    } else if (!seen_msgid && tag.key == "msgid") {
      seen_msgid = true;
      if (tag.value && !tag.value->empty()) values.line_msgid = *tag.value;
    } else if (tag.key == "bot") {
      values.has_bot_tag = true;
    }
  }
}

// Step 1: a line of an open multiline batch is appended to it (a PRIVMSG or NOTICE) and
// consumed in every case.
void append_multiline(Multiline& batch, const Message& line) {
  if (!is_message(line) || batch.overflowed) return;
  const std::string_view text = line.param(1);
  if (batch.text.size() + text.size() >= max_multiline_bytes) {
    batch.overflowed = true;
    return;
  }
  if (batch.lines != 0 && line.find_tag("draft/multiline-concat") == nullptr) batch.text += '\n';
  batch.text += text;
  ++batch.lines;
  if (line.is(Command::NOTICE)) batch.as_notice = true;
}

enum class BatchStep { go_on, consumed, replaced };

// Step 2: opening and closing multiline batches. A closed batch with lines takes the place of
// the current line as one PRIVMSG or NOTICE with the opening line's prefix and tags.
BatchStep multiline_batch(Batches& batches, Message& line, const std::optional<std::string_view>& in_batch) {
  const auto ref = line.batch();
  if (!ref) return BatchStep::go_on;
  if (ref->sign == '-') {
    const auto it = batches.multiline.find(ref->reference);
    if (it == batches.multiline.end()) return BatchStep::go_on;
    auto node = batches.multiline.extract(it);
    Multiline& done = node.mapped();
    if (done.lines == 0) return BatchStep::consumed;
    line = std::move(done.opening);
    line.set_command(done.as_notice ? "NOTICE" : "PRIVMSG");
    line.set_params({done.target, done.text});
    return BatchStep::replaced;
  }
  if (in_batch || !ascii_iequal(ref->type, "draft/multiline") || ref->params.empty() ||
      batches.multiline.size() >= max_multiline_batches)
    return BatchStep::go_on;
  Multiline opened;
  opened.target = std::string(ref->params.front());
  opened.opening = line;
  batches.multiline.insert_or_assign(std::string(ref->reference), std::move(opened));
  return BatchStep::consumed;
}

// Step 4: a line of the open TARGETS batch is collected (when it is a TARGETS entry and there is
// room) and consumed.
void collect_target(TargetsBatch& batch, const Message& line) {
  if (!ascii_iequal(line.command(), "CHATHISTORY") || line.params().size() != 3 ||
      !ascii_iequal(line.param(0), "TARGETS") || batch.targets.size() >= max_targets)
    return;
  batch.targets.emplace_back(std::string(line.param(1)), server_time::parse(line.param(2)));
}

// Step 11: the start of chat history at the first end of the message of the day.
void start_history_at_motd_end(SessionState& state, const Message& /*line*/, LineOutput& out) {
  start_history(state, out);
}

// A bouncer's playback batch: its lines are history whatever their time. The time rule alone
// takes them for live, since the bouncer replays the server's 001 with the time it first
// arrived, before everything it kept. The BATCH lines themselves go on.
bool playback_line(Batches& batches, const Message& line, const std::optional<std::string_view>& in_batch) {
  if (const auto ref = line.batch(); ref && line.is(Command::BATCH)) {
    if (ref->sign == '-') {
      if (const auto it = batches.playback.find(ref->reference); it != batches.playback.end()) batches.playback.erase(it);
    } else if (ascii_iequal(ref->type, "znc.in/playback") && batches.playback.size() < max_playback_batches) {
      batches.playback.insert(std::string(ref->reference));
    }
    return false;
  }
  return in_batch && batches.playback.count(*in_batch) != 0;
}

enum class PageStep { live, history, consumed };

// Step 6: a line inside an open chat-history page, directly or through a nested batch.
PageStep history_page_line(SessionState& state, Message& line, LineValues& values,
                           const std::optional<std::string_view>& in_batch) {
  if (!in_batch) return PageStep::live;
  Batches& batches = state.batches;
  std::string_view page_ref = *in_batch;
  if (const auto nested = batches.nested.find(page_ref); nested != batches.nested.end()) page_ref = nested->second;
  const auto page_it = batches.history_pages.find(page_ref);
  if (page_it == batches.history_pages.end()) return PageStep::live;
  values.in_history = true;
  HistoryPage& page = page_it->second;

  if (line.is(Command::BATCH)) {
    if (const auto ref = line.batch()) {
      if (ref->sign == '+') {
        if (batches.nested.size() < max_nested_batches)
          batches.nested.insert_or_assign(std::string(ref->reference), std::string(page_it->first));
      } else {
        if (const auto it = batches.nested.find(ref->reference); it != batches.nested.end()) batches.nested.erase(it);
      }
    }
    return PageStep::consumed;
  }
  if (!is_message(line)) return PageStep::consumed;

  // In a private page, a message to an older nickname of the user is addressed to the current one.
  if (!is_channel_name(page.target) && !line.params().empty() &&
      state.casemapping.fold(line.param(0)) != state.casemapping.fold(page.target)) {
    line.set_param(0, state.nickname);
    read_values(line, values);  // the rewrite may have moved the line's text
  }
  ++page.count;
  if (values.line_time) {
    if (!page.newest || *page.newest < *values.line_time) {
      page.newest = values.line_time;
      page.at_newest.clear();
      page.at_newest_known = true;
    }
    if (*page.newest == *values.line_time) {
      if (values.line_msgid && page.at_newest.size() < state.history_limit)
        page.at_newest.emplace_back(*values.line_msgid);
      else
        page.at_newest_known = false;
    }
  }
  if (values.line_msgid)
    page.last_msgid = std::string(*values.line_msgid);
  else
    page.last_msgid.reset();
  // The next page starts with the newest messages of the one before: those come again.
  if (values.line_msgid &&
      std::find(page.repeats.begin(), page.repeats.end(), *values.line_msgid) != page.repeats.end())
    return PageStep::consumed;
  ++page.fresh;
  if (ctcp::parse(line.param(1))) return PageStep::consumed;
  return PageStep::history;
}

bool ignored(const SessionState& state, const Message& line, const LineValues& values) {
  if (!state.ignores || values.sender_nick.empty()) return false;
  const std::string_view channel = state.channel_modes.channel_of(line.param(0)).value_or(std::string_view{});
  return state.ignores->matches(values.sender_nick, channel, state.casemapping);
}

// Step 9: the first tagged line of a nickname reports it as a bot.
void note_bot(SessionState& state, const Message& line, const LineValues& values, LineOutput& out) {
  if (!values.has_bot_tag || values.in_history || values.sender_nick.empty()) return;
  std::string folded = state.casemapping.fold(values.sender_nick);
  if (state.bot_nicks.count(folded) != 0) return;
  // Beyond the bounds the bot is still reported, but no longer remembered.
  if (state.bot_nicks.size() < max_bot_nicks && fits(folded) && state.has_room(charge(folded))) {
    state.held.bots += charge(folded);
    state.bot_nicks.insert(std::move(folded));
  }
  if (line.is(Command::JOIN)) return;
  MemberUpdate update;
  update.nickname = std::string(values.sender_nick);
  update.bot = true;
  Event event = events::MemberUpdates{{std::move(update)}};
  amend(state.pending_names, state.casemapping, event, state.room());
  out.send(std::move(event));
}

bool replayed(const SessionState& state, const LineValues& values) {
  if (values.in_history) return true;
  if (!values.line_time) return false;
  const std::int64_t time = *values.line_time;
  if (state.welcome_time) return time < *state.welcome_time;
  const std::int64_t now = values.now_ms < 0 ? 0 : values.now_ms;
  if (time > now) return false;
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(time) >= static_cast<std::uint64_t>(replay_age_ms);
}

}  // namespace

bool line_stage(SessionState& state, Message& line, LineValues& values, LineOutput& out) {
  Batches& batches = state.batches;
  std::optional<std::string_view> in_batch = line.tag_value("batch");

  // 1. Lines of a multiline batch.
  if (in_batch && !batches.multiline.empty()) {
    if (const auto it = batches.multiline.find(*in_batch); it != batches.multiline.end()) {
      append_multiline(it->second, line);
      return false;
    }
  }
  // 2. Opening and closing multiline batches.
  if (line.is(Command::BATCH)) {
    switch (multiline_batch(batches, line, in_batch)) {
      case BatchStep::go_on: break;
      case BatchStep::consumed: return false;
      case BatchStep::replaced: in_batch = line.tag_value("batch"); break;
    }
  }
  // 3. Per-line values.
  read_values(line, values);
  values.in_history = false;

  if (in_batch) {
    // 4. Lines of the TARGETS batch.
    if (batches.targets && *in_batch == batches.targets->reference) {
      collect_target(*batches.targets, line);
      return false;
    }
  }
  // 5. The bouncer's network listing: its lines, and its opening and closing BATCH lines.
  if (bouncer_batch_line(state, line, in_batch, out)) return false;
  // 6. Lines of a chat-history page.
  if (history_page_line(state, line, values, in_batch) == PageStep::consumed) return false;
  const bool played_back = playback_line(batches, line, in_batch);

  if (is_message(line)) {
    // 7. Ignored senders, live or replayed.
    if (ignored(state, line, values)) return false;
    // 8. A message ends the sender's typing in that conversation.
    if (!state.typing_received.empty())
      state.typing_received.erase({state.casemapping.fold(values.sender_nick), state.casemapping.fold(line.param(0))});
  }
  // 9. Bots.
  note_bot(state, line, values, out);
  // 10. Replayed history.
  values.replayed = played_back || replayed(state, values);
  // 11, 12. The end of the message of the day.
  if (line.is_numeric(376) || line.is_numeric(422)) {
    start_history_at_motd_end(state, line, out);
    list_bouncer_networks_at_motd_end(state, line, out);
  }
  return true;
}

}  // namespace kivo_core::irc
