// A registered session against a scripted hostile or broken server: whatever it sends, the state
// the session keeps stays within its byte budget, the process heap grows by little more, probes
// and queued requests are answered within 100 ms, a stop ends the loop within 100 ms, and no line
// the session writes is longer than a server reads.
#include "hostile_fixture.hpp"

#include "base/utf8.hpp"
#include "channel_list/channel_list.hpp"
#include "irc/session/listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace hostile;

namespace {

std::string number(std::size_t i) { return std::to_string(i); }

// A member nickname of a flood: distinct, 12 bytes.
std::string nick(std::size_t i) { return "n" + std::string(11 - number(i).size(), '0') + number(i); }

void join(SessionState& s, const std::string& channel) {
  s.joined_channels[s.casemapping.fold(channel)] = channel;
  s.held.joined += joined_charge(channel);
}

struct Attack {
  std::string name;
  std::function<std::string(std::size_t)> pieces;
  std::function<void(SessionState&)> setup = [](SessionState&) {};
  std::function<void(const SessionState&)> check = [](const SessionState&) {};
  std::chrono::milliseconds gap{0};
  Clock::duration at_most = 10s;  // finite floods end before, once handled
  std::size_t budget = kBudget;
  std::function<void(SessionLimits&)> limits = [](SessionLimits&) {};
  std::function<void(const Event&)> on_event = [](const Event&) {};
};

Watched run(const Attack& a, bool finite = true) {
  FakeIrcServer server;
  server.add_connection({flood(a.pieces, a.gap)});
  Watch watch;
  watch.setup = a.setup;
  watch.check = a.check;
  watch.at_most = a.at_most;
  watch.limits.server_bytes = a.budget;
  a.limits(watch.limits);
  watch.on_event = a.on_event;
  auto seen = watch(server);
  expect_held(seen, a.name, a.budget);
  if (finite) {
    EXPECT_TRUE(seen.flood_handled) << a.name << ": the flood was not handled in time";
  }
  for (const auto& f : server.finish(std::chrono::milliseconds(500))) ADD_FAILURE() << a.name << ": " << f;
  return seen;
}

}  // namespace

// Tables that each stay within their count, but together, or with long entries, grew without
// bound: channel settings of invented mode letters, ban lists of many channels, names lists,
// WHO replies, own JOINs, LIST answers.
TEST(HostileServer, ServerStateStaysWithinTheBudget) {
  const std::string mask(400, 'm');
  const std::vector<Attack> attacks = {
      {"distinct mode letters",
       lines(1000,
             [](std::size_t i) {
               std::string letters;
               for (std::size_t k = 0; k < 50; ++k) utf8::append(letters, static_cast<char32_t>(0x4e00 + i * 50 + k));
               return ":op!u@h MODE #c +" + letters;
             }),
       [](SessionState& s) { join(s, "#c"); },
       [](const SessionState& s) {
         ASSERT_TRUE(s.channel_settings.contains("#c"));
         EXPECT_EQ(s.channel_settings.at("#c").size(), max_channel_settings);
       }},
      {"ban lists of many channels",
       lines(8000, [&](std::size_t i) { return ":srv 367 kivo #c" + number(i % 200) + " " + mask + number(i) + " op 1"; }),
       [](SessionState& s) {
         for (int c = 0; c < 200; ++c) join(s, "#c" + number(c));
       }},
      {"names lists of many channels",
       lines(600,
             [](std::size_t i) {
               std::string names;
               for (std::size_t k = 0; k < 20; ++k) names += nick(i * 20 + k) + "!" + std::string(40, 'u') + "@host ";
               return ":srv 353 kivo = #c" + number(i % 100) + " :" + names;
             }),
       [](SessionState& s) {
         for (int c = 0; c < 100; ++c) join(s, "#c" + number(c));
       }},
      {"names entries longer than any name",
       lines(300, [](std::size_t i) { return ":srv 353 kivo = #c :" + nick(i) + "!" + std::string(4000, 'u') + "@h"; }),
       [](SessionState& s) { join(s, "#c"); },
       [](const SessionState& s) { EXPECT_EQ(s.pending_names.count("#c"), 0u); }},
      {"WHO replies that never end",
       lines(10000, [](std::size_t i) { return ":srv 352 kivo #c " + std::string(200, 'u') + " host srv " + nick(i) + " H :0 x"; })},
      {"own JOINs of long channel names",
       lines(3000, [](std::size_t i) { return ":kivo!u@h JOIN #" + std::string(480, 'c') + number(i); })},
      {"own JOINs of names no server sends",
       lines(200, [](std::size_t i) { return ":kivo!u@h JOIN #" + std::string(600, 'c') + number(i); }),
       [](SessionState&) {},
       [](const SessionState& s) {
         EXPECT_TRUE(s.joined_channels.empty());
         EXPECT_TRUE(s.requests.empty());
       }},
      {"a LIST answer of topics longer than any server sends",
       lines(2000, [](std::size_t i) { return ":srv 322 kivo #c" + number(i) + " 5 :" + std::string(3000, 't'); }),
       [](SessionState& s) {
         s.channel_list = std::make_shared<ChannelList>();
         s.channel_list->requested();
       },
       [](const SessionState& s) { EXPECT_EQ(s.channel_list->info("").total, 0u); }},
  };
  for (const auto& a : attacks) run(a);
}

// A nickname listed in many names replies held open: each rename and quit names the channels
// for the journal, but only as many as a bounded event holds.
TEST(HostileServer, MemberEventsListABoundedSetOfChannels) {
  const std::string name(480, 'c');
  std::size_t events = 0, largest = 0;
  Attack a{"renames of a member of many open names lists",
           [&](std::size_t piece) -> std::string {
             std::string out;
             if (piece == 0) {
               for (std::size_t c = 0; c < 200; ++c) out += ":srv 353 kivo = #" + number(c) + name + " :bob\r\n";
             } else if (piece <= 5) {
               for (int k = 0; k < 20; ++k) out += ":bob!u@h NICK bob2\r\n:bob2!u@h NICK bob\r\n";
             } else if (piece == 6) {
               out = ":bob!u@h QUIT :bye\r\n" + kEndMark + "\r\n";
             }
             return out;
           },
           [&](SessionState& s) {
             for (std::size_t c = 0; c < 200; ++c) join(s, "#" + number(c) + name);
           }};
  a.budget = std::size_t{32} << 20;
  a.on_event = [&](const Event& e) {
    const std::vector<std::string>* listed = nullptr;
    if (const auto* renamed = e.get_if<events::MemberRenamed>()) listed = &renamed->listed_channels;
    if (const auto* quit = e.get_if<events::MemberQuit>()) listed = &quit->listed_channels;
    if (listed == nullptr) return;
    ++events;
    std::size_t bytes = 0;
    for (const auto& channel : *listed) bytes += channel.size();
    largest = std::max(largest, bytes);
  };
  run(a);
  EXPECT_EQ(events, 201u);
  EXPECT_LE(largest, max_listed_channel_bytes);
  EXPECT_GT(largest, max_listed_channel_bytes / 2);  // the lists were open and named
}

// The work of one line or one request stays near constant, however many channels, requests or
// members still arriving there are: the periodic WHO over many channels, own JOINs queueing
// requests, member events while long names lists arrive.
TEST(HostileServer, WorkPerLineStaysNearConstant) {
  const std::vector<Attack> attacks = {
      {"the WHO refresh of many channels",
       lines(2000, [](std::size_t i) { return ":srv NOTICE kivo :" + number(i); }),
       [](SessionState& s) {
         for (std::size_t c = 0; c < 20000; ++c) join(s, "#c" + number(c));
         s.who_due = Clock::now();
       },
       // A few of the paced WHO requests may already have gone out.
       [](const SessionState& s) { EXPECT_GE(s.requests.size(), 19900u); }, 0ms, 10s, std::size_t{32} << 20,
       [](SessionLimits& l) { l.who_refresh = 100ms; }},
      {"own JOINs one after another",
       lines(20000, [](std::size_t i) { return ":kivo!u@h JOIN #c" + number(i); }),
       [](SessionState&) {},
       [](const SessionState& s) { EXPECT_EQ(s.joined_channels.size(), 20000u); }, 0ms, 10s, std::size_t{32} << 20},
      {"QUITs and renames of members of many channels",
       lines(4000,
             [](std::size_t i) {
               return i % 2 ? ":" + nick(i) + "!u@h QUIT :bye" : ":" + nick(i) + "!u@h NICK x" + number(i);
             }),
       [](SessionState& s) {
         for (std::size_t c = 0; c < 20000; ++c) {
           const std::string channel = "#c" + number(c);
           join(s, channel);
           auto& members = s.member_index[channel];
           for (std::size_t k = 0; k < 4; ++k) members.emplace(nick(c * 2 + k), nick(c * 2 + k));
         }
         (void)s.member_channels_now();
       },
       [](const SessionState&) {}, 0ms, 10s, std::size_t{32} << 20},
      {"member modes, QUITs and renames while names arrive",
       [](std::size_t piece) -> std::string {
         if (piece < 100) {  // 40000 members, 400 a line
           std::string names;
           for (std::size_t k = 0; k < 400; ++k) names += nick(piece * 400 + k) + " ";
           return ":srv 353 kivo = #c :" + names + "\r\n";
         }
         if (piece < 140) {  // MODE lines of 600 member modes each, then QUITs and renames
           std::string modes = ":op!u@h MODE #c +" + std::string(600, 'v');
           for (std::size_t k = 0; k < 600; ++k) modes += " " + nick((piece * 600 + k) % 40000);
           std::string out = modes + "\r\n";
           for (std::size_t k = 0; k < 50; ++k) {
             out += ":" + nick(piece * 100 + k) + "!u@h QUIT :bye\r\n";
             out += ":" + nick(piece * 100 + 50 + k) + "!u@h NICK x" + number(piece * 100 + k) + "\r\n";
           }
           return out;
         }
         if (piece == 140) return kEndMark + "\r\n";
         return {};
       },
       [](SessionState& s) { join(s, "#c"); }, [](const SessionState&) {}, 0ms, 10s, std::size_t{32} << 20},
  };
  for (const auto& a : attacks) run(a);
}

// A server that declares one case mapping after another over a channel of many members: each
// change would re-key every member, so the session makes at most one declaration per interval,
// the latest declared winning, and keeps answering probes and requests and stops at once.
TEST(HostileServer, CaseMappingsDeclaredOverAndOverArePaced) {
  static constexpr std::size_t members = 20000;
  constexpr auto interval = 100ms;
  std::size_t made = 0;
  Attack a{"case mappings declared over and over",
           lines(6000,
                 [](std::size_t i) {
                   return std::string(":srv 005 kivo CASEMAPPING=") + (i % 2 ? "ascii" : "rfc1459") + " :are supported";
                 }),
           [](SessionState& s) {
             join(s, "#big");
             auto& index = s.member_index["#big"];
             for (std::size_t k = 0; k < members; ++k) {
               const auto nickname = nick(k) + "[x]";
               const auto key = s.casemapping.fold(nickname);
               s.held.members += charge(key, nickname);
               index.emplace(key, nickname);
             }
             (void)s.member_channels_now();
           },
           [](const SessionState& s) {
             // The last one declared, ascii, is in use or waits for its turn.
             EXPECT_EQ(s.casemapping_due.value_or(s.casemapping), Casemapping::ascii);
             ASSERT_EQ(s.member_index.size(), 1u);
             EXPECT_EQ(s.member_index.begin()->second.size(), members);
             EXPECT_TRUE(s.member_index.begin()->second.contains(s.casemapping.fold(nick(7) + "[x]")));
           }};
  a.budget = std::size_t{32} << 20;
  a.limits = [&](SessionLimits& l) { l.rekey_interval = interval; };
  a.on_event = [&](const Event& e) { made += e.holds<events::Casemapping>() ? 1 : 0; };
  const auto started = Clock::now();
  run(a);
  const auto took = Clock::now() - started;
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, static_cast<std::size_t>(took / interval) + 1) << "in " << (took / 1ms) << " ms";
}

// Streams that never end and lines without an end: the session keeps answering and keeps its
// budget until it is stopped.
TEST(HostileServer, EndlessStreams) {
  const std::vector<Attack> attacks = {
      {"a BATCH never closed",
       [](std::size_t piece) -> std::string {
         std::string out = piece == 0 ? ":srv BATCH +m draft/multiline #c\r\n" : "";
         for (int k = 0; k < 200; ++k) out += "@batch=m :n!u@h PRIVMSG #c :" + std::string(300, 'y') + "\r\n";
         return out;
       },
       [](SessionState& s) {
         join(s, "#c");
         s.acknowledged = {"batch", "draft/multiline", "message-tags"};
       }},
      {"a chat history reply that never ends",
       [](std::size_t piece) -> std::string {
         std::string out = piece == 0 ? ":srv BATCH +h chathistory #c\r\n" : "";
         for (std::size_t k = 0; k < 200; ++k)
           out += "@batch=h;time=2024-01-01T00:00:00.000Z;msgid=m" + number(piece * 200 + k) + " :n!u@h PRIVMSG #c :" +
                  std::string(200, 'z') + "\r\n";
         return out;
       },
       [](SessionState& s) {
         join(s, "#c");
         s.acknowledged = {"batch", "draft/chathistory", "message-tags", "server-time"};
       }},
      {"a line of 8 MB without a line end",
       [](std::size_t piece) -> std::string { return piece < 128 ? std::string(65536, 'x') : std::string(); }},
      {"a server silent after accept", [](std::size_t) { return std::string(); }},
  };
  for (auto a : attacks) {
    a.at_most = 400ms;
    run(a, false);
  }
}

// A server that sends a byte now and then but never a whole line is found dead by the keep-alive
// (its limits shortened here): the bytes do not count as traffic.
TEST(HostileServer, ATrickleOfBytesEndsInAPingTimeout) {
  FakeIrcServer server;
  server.add_connection({flood([](std::size_t) { return std::string("x"); }, 10ms)});
  Watch watch;
  watch.limits.idle = 150ms;
  watch.limits.ping_answer = 150ms;
  watch.at_most = 2s;
  watch.probing = false;
  const auto started = Clock::now();
  const auto seen = watch(server);
  const auto took = Clock::now() - started;
  expect_held(seen, "one byte at a time", kBudget, true);
  EXPECT_TRUE(seen.loop_ended);
  EXPECT_EQ(seen.ending, PingTimeout{}.display());
  EXPECT_LT(took, 1s);
}
