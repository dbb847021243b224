#include "connection/burst.hpp"

#include "journal/lines.hpp"
#include "journal/reducer.hpp"
#include "servers/store/database.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

namespace kivo_core::connection {

namespace {

namespace ev = irc::events;
using journal::JournalEvent;
using Clock = std::chrono::steady_clock;

// The kinds whose history lines pass the show switches and the ignore list: the switch, and
// the nickname the ignore list is asked about (none for a rename).
struct Filter {
  bool GeneralSettings::*show = nullptr;
  std::optional<std::string_view> nickname;
};

std::optional<Filter> filter_of(const irc::Event& event) {
  if (const auto* e = event.get_if<ev::MemberJoined>()) return Filter{&GeneralSettings::showJoin, e->member.nickname};
  if (const auto* e = event.get_if<ev::MemberLeft>()) return Filter{&GeneralSettings::showPart, e->nickname};
  if (const auto* e = event.get_if<ev::MemberKicked>()) return Filter{&GeneralSettings::showKick, e->nickname};
  if (const auto* e = event.get_if<ev::MemberQuit>()) return Filter{&GeneralSettings::showQuit, e->nickname};
  if (event.holds<ev::MemberRenamed>()) return Filter{&GeneralSettings::showNickChange, std::nullopt};
  return std::nullopt;
}

class Burst {
 public:
  Burst(RecorderMemory& memory, servers::ServerStore* store, journal::Core& journal, const SharedGeneral& settings,
        const MillisecondClock& now, std::size_t expected)
      : m_(memory), store_(store), journal_(journal), settings_(settings), now_(now) {
    out_.reserve(expected);
  }

  // Takes the event over only once it is published: when handling throws before that, the
  // caller still holds it.
  void handle(irc::Event& event);

  // Publishes an event whose handling threw, unless it was published already, as not stored.
  void failed(std::size_t published_before, irc::Event& event) {
    if (out_.size() != published_before) return;
    JournalEvent record;
    record.event = std::move(event);
    record.storage_failed = true;
    out_.push_back(std::move(record));
  }

  // Commits and marks the events whose rows the transaction lost.
  std::vector<JournalEvent> finish() {
    if (store_ != nullptr) {
      m_.recording.commit(*store_);
      collect();
      // A message whose line was never written (its writing threw) was not stored.
      for (std::size_t i = collected_; i < queued_.size(); ++i) out_[queued_[i]].storage_failed = true;
      for (const std::size_t lost : m_.recording.lost()) {
        const auto owner = std::find_if(owners_.begin(), owners_.end(), [&](const auto& o) { return o.first == lost; });
        if (owner == owners_.end()) continue;
        out_[owner->second].stored_id.reset();
        out_[owner->second].storage_failed = true;
      }
    }
    if (!dropped_.empty()) {
      std::size_t kept = 0;
      auto drop = dropped_.begin();
      for (std::size_t i = 0; i < out_.size(); ++i) {
        if (drop != dropped_.end() && *drop == i) {
          ++drop;
          continue;
        }
        if (kept != i) out_[kept] = std::move(out_[i]);
        ++kept;
      }
      out_.resize(kept);
    }
    return std::move(out_);
  }

  [[nodiscard]] std::size_t published() const { return out_.size(); }

 private:
  // A stored row or a changed row that belongs to the event about to be published.
  void own_last_ticket() { owners_.emplace_back(m_.recording.tickets() - 1, out_.size()); }

  void publish(JournalEvent event) {
    if (working_) journal::apply(*working_, event);
    out_.push_back(std::move(event));
  }

  // The journal state as it will be once everything handled so far is published. From here on
  // every message is stored at once: a queued one might turn out a repeat, not to be published,
  // after the state took it in.
  const journal::ConnectionState& state_before() {
    if (!working_) {
      if (store_ != nullptr) {
        m_.recording.flush(*store_);
        collect();
      }
      working_.emplace(journal_.state());
      auto drop = dropped_.begin();
      for (std::size_t i = 0; i < out_.size(); ++i) {
        if (drop != dropped_.end() && *drop == i) {
          ++drop;
          continue;
        }
        journal::apply(*working_, out_[i]);
      }
    }
    return *working_;
  }

  // Takes in the outcomes of the queued messages written so far.
  void collect() {
    for (servers::Recording::Written& w : m_.recording.written()) {
      // The line of a message whose handling threw once it was queued: that message is
      // published as failed already.
      if (collected_ == queued_.size()) break;
      const std::size_t at = queued_[collected_++];
      JournalEvent& record = out_[at];
      if (!w.received) {
        record.storage_failed = true;
      } else if (w.received->kind == servers::Received::Kind::stored) {
        record.stored_id = w.received->id;
        owners_.emplace_back(w.ticket, at);
      } else if (w.received->kind != servers::Received::Kind::history_off) {
        dropped_.push_back(at);  // in order: queued messages are written in order
      }
    }
  }

  void notice_to_message(irc::Event& event);
  enum class Outcome : std::uint8_t { drop, publish, queued };
  Outcome message(JournalEvent& record, ev::Message& message);
  bool bouncer(const irc::Event& event);
  std::vector<journal::HistoryLine> history_lines(const irc::Event& event);
  void store_line(journal::HistoryLine line);

  RecorderMemory& m_;
  servers::ServerStore* store_;  // null while the store lock is poisoned
  journal::Core& journal_;
  const SharedGeneral& settings_;
  const MillisecondClock& now_;
  std::vector<JournalEvent> out_;
  std::vector<std::pair<std::size_t, std::size_t>> owners_;  // ticket -> index in out_
  std::optional<journal::ConnectionState> working_;
  std::vector<std::size_t> queued_;    // indices in out_ of the queued messages, in order
  std::size_t collected_ = 0;          // how many of them have their outcome
  std::vector<std::size_t> dropped_;   // indices in out_ not to publish (repeats), ascending
};

void Burst::notice_to_message(irc::Event& event) {
  auto* notice = event.get_if<ev::Notice>();
  if (notice == nullptr) return;
  bool known = false;
  if (store_ != nullptr) {
    const auto answer = m_.recording.has_buffer(*store_, notice->sender);
    known = answer && *answer;
  }
  event = ev::Message{std::move(notice->sender), known ? m_.nickname : std::string("*"), std::move(notice->text),
                      notice->time, std::move(notice->msgid), notice->replayed};
}

// Whether the message is to be published, not (a duplicate, or too old to keep), or published
// once its queued row is written (then the row's outcome decides).
Burst::Outcome Burst::message(JournalEvent& record, ev::Message& message) {
  if (!message.time) message.time = now_();
  const Casemapping cm = m_.casemapping;
  const std::string own = cm.fold(m_.nickname);
  const bool to_me = cm.fold(message.target) == own;
  const bool system = message.sender == "*";
  const std::string& buffer = to_me && !message.sender.empty() && !system ? message.sender : message.target;
  const bool self = cm.fold(message.sender) == own;
  const bool elsewhere = !to_me && message.target != "*";

  if (store_ == nullptr) {
    record.storage_failed = true;
    return Outcome::publish;
  }
  auto& rec = m_.recording;
  servers::StoreResult<servers::Received> received = servers::Received::history_off();
  bool queued = false;
  if (!working_) {
    auto answer = rec.queue(*store_, buffer, message.sender, message.text, message.time, message.msgid);
    if (!answer) {
      received = answer.error();
    } else if (*answer) {
      received = **answer;
    } else {
      queued = true;
    }
  } else {
    received = rec.append(*store_, buffer, message.sender, message.text, message.time, message.msgid);
  }
  const bool ticketed = !queued && received && received->kind == servers::Received::Kind::stored;
  if (ticketed) own_last_ticket();
  if (elsewhere && !self && !system) {
    const auto mentioned = rec.is_mention(*store_, buffer, message.sender, m_.nickname, message.text);
    record.mentioned = mentioned && *mentioned;
  }
  if (elsewhere && !system) {
    const auto monitored = rec.is_monitored(*store_, buffer);
    record.monitored = monitored && *monitored;
  }
  if (queued) return Outcome::queued;
  if (!received) {
    record.storage_failed = true;
    return Outcome::publish;
  }
  switch (received->kind) {
    case servers::Received::Kind::stored:
      record.stored_id = received->id;
      return Outcome::publish;
    case servers::Received::Kind::history_off:
      return Outcome::publish;
    case servers::Received::Kind::duplicate:
    case servers::Received::Kind::expired:
      break;
  }
  return Outcome::drop;
}

// True when the store call succeeded.
bool Burst::bouncer(const irc::Event& event) {
  if (store_ == nullptr) return false;
  // These calls open transactions of their own.
  m_.recording.end_transaction(*store_);
  const std::int64_t id = m_.server_id;
  if (const auto* e = event.get_if<ev::BouncerNetworks>()) return bool(store_->set_networks(id, e->networks));
  if (const auto* e = event.get_if<ev::BouncerNetworkChanged>()) return bool(store_->update_network(id, e->network));
  if (const auto* e = event.get_if<ev::BouncerNetworkRemoved>()) return bool(store_->remove_network(id, e->netid));
  return bool(store_->set_networks(id, {}));  // bouncerBound
}

std::vector<journal::HistoryLine> Burst::history_lines(const irc::Event& event) {
  if (!reads_journal_state(event)) return {};
  std::vector<journal::HistoryLine> lines = journal::lines(state_before(), event);
  const auto filter = filter_of(event);
  if (lines.empty() || !filter) return lines;
  if (!(settings_.get().*(filter->show))) return {};
  if (!filter->nickname || store_ == nullptr) return lines;
  std::erase_if(lines, [&](const journal::HistoryLine& line) {
    const auto ignored = m_.recording.is_ignored(*store_, *filter->nickname, line.buffer);
    return ignored && *ignored;
  });
  return lines;
}

void Burst::store_line(journal::HistoryLine line) {
  JournalEvent record;
  const std::int64_t time = now_();
  if (store_ == nullptr) {
    record.storage_failed = true;
  } else {
    const auto received = m_.recording.append(*store_, line.buffer, "*", line.text, std::nullopt, std::nullopt);
    if (!received) {
      record.storage_failed = true;
    } else if (received->kind == servers::Received::Kind::stored) {
      record.stored_id = received->id;
      own_last_ticket();
    }
  }
  record.event = irc::system_line(std::move(line.buffer), std::move(line.text));
  record.event.get_if<ev::Message>()->time = time;
  publish(std::move(record));
}

void Burst::handle(irc::Event& event) {
  JournalEvent record;
  notice_to_message(event);
  bool queued = false;
  if (auto* message = event.get_if<ev::Message>()) {
    const Outcome outcome = this->message(record, *message);
    if (outcome == Outcome::drop) return;
    queued = outcome == Outcome::queued;
  } else if (const auto* renamed = event.get_if<ev::NicknameChanged>()) {
    m_.nickname = renamed->nickname;
  } else if (const auto* mapping = event.get_if<ev::Casemapping>()) {
    m_.casemapping = mapping->mapping;
    if (store_ != nullptr) {
      m_.recording.end_transaction(*store_);
      (void)store_->set_casemapping(m_.server_id, mapping->mapping);  // a failure changes nothing here
    }
  } else if (event.holds<ev::BouncerNetworks>() || event.holds<ev::BouncerNetworkChanged>() ||
             event.holds<ev::BouncerNetworkRemoved>() || event.holds<ev::BouncerBound>()) {
    record.storage_failed = !bouncer(event);
  } else if (const auto* redacted = event.get_if<ev::Redacted>()) {
    if (store_ == nullptr) {
      record.storage_failed = true;
    } else if (const auto row = m_.recording.redact(*store_, redacted->msgid); !row) {
      record.storage_failed = true;
    } else if (*row) {
      record.stored_id = **row;
      own_last_ticket();
    }
  }
  std::vector<journal::HistoryLine> lines = history_lines(event);
  record.event = std::move(event);
  publish(std::move(record));
  if (queued) queued_.push_back(out_.size() - 1);
  for (journal::HistoryLine& line : lines) store_line(std::move(line));
}

}  // namespace

bool reads_journal_state(const irc::Event& event) {
  return event.holds<ev::NicknameChanged>() || event.holds<ev::MemberJoined>() || event.holds<ev::MemberLeft>() ||
         event.holds<ev::MemberKicked>() || event.holds<ev::MemberQuit>() || event.holds<ev::Kicked>() ||
         event.holds<ev::ChannelMode>() || event.holds<ev::MemberRenamed>() || event.holds<ev::Reconnecting>() ||
         event.holds<ev::Disconnected>();
}

BurstResult run_burst(RecorderMemory& memory, const SharedStore& store, journal::Core& journal,
                      std::vector<irc::Event>& events, const SharedGeneral& settings, const MillisecondClock& now,
                      const BurstLimits& limits) {
  const auto started = Clock::now();
  auto guard = store->lock();
  servers::ServerStore* s = guard ? &**guard : nullptr;
  if (s != nullptr) memory.recording.begin(*s);
  // The statements the burst took go back to the connection while the lock is still held.
  struct Release {
    servers::Recording& recording;
    ~Release() { recording.release(); }
  } release{memory.recording};
  Burst burst(memory, s, journal, settings, now, events.size());
  std::size_t handled = 0;
  while (handled < events.size()) {
    const std::size_t published = burst.published();
    irc::Event& event = events[handled++];
    try {
      burst.handle(event);
    } catch (...) {
      // Whatever threw (an allocation, say), the event still reaches the journal, as not stored,
      // and the burst ends here: what it wrote so far is committed and published as usual, the
      // recorder's nickname and case mapping match what the journal is told, and the events
      // after it go to the next burst.
      burst.failed(published, event);
      break;
    }
    if (burst.published() >= limits.published || Clock::now() - started >= limits.duration) break;
  }
  return BurstResult{burst.finish(), handled};
}

}  // namespace kivo_core::connection
