// The paced request queue: first in, first out, a WHO of an own JOIN ahead of the first MODE,
// every request of a left channel dropped, the WHO test and step of the periodic refresh, and a new case
// mapping. Checked against a plain list that does each step the slow, obvious way.

#include "irc/session/paced_requests.hpp"

#include "casemapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace irc = kivo_core::irc;
using Kind = irc::PacedRequests::Kind;
using Entries = std::vector<irc::PacedRequest>;

namespace kivo_core::irc {
void PrintTo(const PacedRequest& r, std::ostream* out) { *out << r.kind << " " << r.argument; }
}  // namespace kivo_core::irc

namespace {

const kivo_core::Casemapping kRfc1459;

// The queue the slow way: a list searched from the front for every step.
struct Model {
  kivo_core::Casemapping mapping;
  Entries entries;

  void append(Kind kind, const std::string& channel) { entries.push_back({kind == Kind::who ? "WHO" : "MODE", channel}); }
  void insert_who(const std::string& channel) {
    const auto first_mode = std::find_if(entries.begin(), entries.end(), [](const auto& r) { return r.kind == "MODE"; });
    entries.insert(first_mode, {"WHO", channel});
  }
  bool who_ahead() const { return !entries.empty() && entries.front().kind == "WHO"; }
  irc::PacedRequest pop() {
    auto first = entries.front();
    entries.erase(entries.begin());
    return first;
  }
  void remove(const std::string& folded) {
    std::erase_if(entries, [&](const auto& r) { return mapping.fold(r.argument) == folded; });
  }
  bool has_who(const std::string& folded) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& r) { return r.kind == "WHO" && mapping.fold(r.argument) == folded; });
  }
};

struct Both {
  irc::PacedRequests queue;
  Model model;

  void append(Kind kind, const std::string& channel) {
    queue.append(kind, channel, model.mapping.fold(channel));
    model.append(kind, channel);
  }
  void insert_who(const std::string& channel) {
    queue.insert_who_before_modes(channel, model.mapping.fold(channel));
    model.insert_who(channel);
  }
  void remove(const std::string& channel) {
    queue.remove_channel(model.mapping.fold(channel));
    model.remove(model.mapping.fold(channel));
  }
  // The periodic refresh's step: a WHO at the end unless one is queued.
  bool append_who_once(const std::string& channel) {
    const bool queued = model.has_who(model.mapping.fold(channel));
    if (!queued) model.append(Kind::who, channel);
    return queue.append_who_once(channel, model.mapping.fold(channel)) == !queued;
  }
};

}  // namespace

TEST(PacedRequests, OwnJoinWhoGoesAheadOfTheFirstModeStillQueued) {
  Both b;
  b.append(Kind::mode, "#a");
  b.insert_who("#b");
  b.append(Kind::who, "#c");  // a refresh, behind the MODE
  b.insert_who("#d");
  EXPECT_EQ(b.queue.entries(), (Entries{{"WHO", "#b"}, {"WHO", "#d"}, {"MODE", "#a"}, {"WHO", "#c"}}));
  EXPECT_TRUE(b.queue.who_ahead_of_modes());
  EXPECT_EQ(b.queue.pop_front(), (irc::PacedRequest{"WHO", "#b"}));
  EXPECT_EQ(b.queue.pop_front(), (irc::PacedRequest{"WHO", "#d"}));
  EXPECT_FALSE(b.queue.who_ahead_of_modes());
  EXPECT_EQ(b.queue.pop_front(), (irc::PacedRequest{"MODE", "#a"}));
  // Without a MODE, a queued WHO counts as ahead; a new one goes behind it.
  EXPECT_TRUE(b.queue.who_ahead_of_modes());
  b.insert_who("#e");
  EXPECT_EQ(b.queue.entries(), (Entries{{"WHO", "#c"}, {"WHO", "#e"}}));

  // A left channel's MODE no longer holds the place: the next WHO goes behind the WHO requests
  // that followed it, before the next MODE.
  Both left;
  left.append(Kind::mode, "#gone");
  left.append(Kind::who, "#x");
  left.append(Kind::mode, "#y");
  left.remove("#GONE");
  EXPECT_TRUE(left.queue.who_ahead_of_modes());
  left.insert_who("#z");
  EXPECT_EQ(left.queue.entries(), (Entries{{"WHO", "#x"}, {"WHO", "#z"}, {"MODE", "#y"}}));
  EXPECT_EQ(left.queue.size(), 3u);
}

TEST(PacedRequests, LeavingDropsEveryRequestOfTheChannelWhereverItStands) {
  Both b;
  for (const std::string name : {"#a[", "#b", "#A{"}) {
    b.insert_who(name);
    b.append(Kind::mode, name);
  }
  b.append(Kind::who, "#a[");
  EXPECT_TRUE(b.queue.has_who("#a{"));
  b.remove("#a[");  // folds like "#A{"
  EXPECT_EQ(b.queue.entries(), (Entries{{"WHO", "#b"}, {"MODE", "#b"}}));
  EXPECT_FALSE(b.queue.has_who("#a{"));
  EXPECT_TRUE(b.queue.has_who("#b"));
  EXPECT_EQ(b.queue.size(), 2u);
  // Taking the last request of a channel forgets it too.
  EXPECT_EQ(b.queue.pop_front(), (irc::PacedRequest{"WHO", "#b"}));
  EXPECT_FALSE(b.queue.has_who("#b"));
  b.remove("#b");
  EXPECT_TRUE(b.queue.empty());
  b.remove("#never");

  // A server that has the user join and leave without end leaves nothing behind.
  irc::PacedRequests churn;
  churn.append(Kind::mode, "#stay", "#stay");
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "#c" + std::to_string(i);
    churn.insert_who_before_modes(name, name);
    churn.append(Kind::mode, name, name);
    churn.remove_channel(name);
  }
  EXPECT_EQ(churn.size(), 1u);
  EXPECT_LE(churn.held(), 2100u) << "dropped requests are swept out";
  EXPECT_EQ(churn.pop_front(), (irc::PacedRequest{"MODE", "#stay"}));
  EXPECT_TRUE(churn.empty());
}

TEST(PacedRequests, ANewCaseMappingKeysEveryRequestAnew) {
  irc::PacedRequests queue;
  queue.insert_who_before_modes("#a[", kRfc1459.fold("#a["));
  queue.append(Kind::mode, "#A{", kRfc1459.fold("#A{"));
  queue.append(Kind::who, "#b", "#b");
  const auto ascii = kivo_core::Casemapping::from_token("ascii");
  ASSERT_TRUE(ascii);
  queue.refold(*ascii);
  EXPECT_EQ(queue.entries(), (Entries{{"WHO", "#a["}, {"MODE", "#A{"}, {"WHO", "#b"}}));
  EXPECT_TRUE(queue.who_ahead_of_modes());
  EXPECT_FALSE(queue.has_who("#a{"));
  queue.remove_channel("#a{");  // only "#A{" folds to it now
  EXPECT_EQ(queue.entries(), (Entries{{"WHO", "#a["}, {"WHO", "#b"}}));
}

TEST(PacedRequests, AnySequenceOfStepsMatchesTheSlowWay) {
  std::mt19937 random(26);
  for (int round = 0; round < 40; ++round) {
    Both b;
    for (int step = 0; step < 400; ++step) {
      const std::string channel = "#c" + std::to_string(random() % 8);
      switch (random() % 7) {
        case 6: ASSERT_TRUE(b.append_who_once(channel)) << round << "/" << step; break;
        case 0: b.append(Kind::mode, channel); break;
        case 1: b.append(Kind::who, channel); break;
        case 2: b.insert_who(channel); break;
        case 3: b.remove(channel); break;
        case 4:
          ASSERT_EQ(b.queue.who_ahead_of_modes(), b.model.who_ahead()) << round << "/" << step;
          if (!b.model.entries.empty()) {
            ASSERT_EQ(b.queue.pop_front(), b.model.pop()) << round << "/" << step;
          }
          break;
        case 5: ASSERT_EQ(b.queue.has_who(channel), b.model.has_who(channel)) << round << "/" << step; break;
      }
      ASSERT_EQ(b.queue.entries(), b.model.entries) << round << "/" << step;
      ASSERT_EQ(b.queue.size(), b.model.entries.size());
    }
  }
}
