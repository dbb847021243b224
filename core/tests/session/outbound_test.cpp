// One outbound request handled against a session state of the test's making, at times the test
// chooses: typing rules and their purge, multiline limits, and the write and answer.
#include "irc/session/outbound.hpp"

#include "irc/session/requests.hpp"
#include "irc/session/session.hpp"
#include "runtime/oneshot.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/memory_stream.hpp"
#include "testing/session_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// A registered session with "message-tags" and typing notifications switched on, writing into
// memory.
struct Rig {
  // Declared first because the writer, the channel and the state below are built on its executor
  // or on one another. Members are initialised in declaration order and destroyed in reverse, so
  // moving one of them changes what it is built from.
  asio::io_context io;
  std::shared_ptr<MemoryPeer> peer = std::make_shared<MemoryPeer>();
  // Only the write half is kept. What the session writes piles up in peer->written, which handle
  // reads back.
  runtime::WriteHalf writer = std::move(memory_stream(io.get_executor(), peer)).split().second;
  // Nothing in the rig reads the receiver; it is stored next to the sender so that both ends live
  // as long as the state.
  std::pair<runtime::Sender<Event>, runtime::Receiver<Event>> events = runtime::channel<Event>(io.get_executor(), 256);
  SessionLimits limits;
  SharedGeneral settings;
  // Built with the settings object before the constructor fills it. Later calls to settings.set
  // still take effect, which the case that switches typing off depends on.
  SessionState state{writer, events.first, settings, limits};
  // One fixed origin for every request of the rig. Handlers get t0 plus an offset as the current
  // time, so a case can span two minutes without waiting.
  const Clock::time_point t0 = Clock::now();

  // Puts everything in place that a typing notification needs, so that a test can take away a
  // single condition and see its effect alone.
  Rig() {
    state.registered = true;
    state.nickname = "kivo";
    state.acknowledged = {"message-tags"};
    GeneralSettings general;
    general.sendTyping = true;
    settings.set(general);
  }

  // Handles the request at t0 + `at`; answers "written <text>" (CR LF shown as |), "answered"
  // for a success without a write, or the refusal.
  std::string handle(Outbound request, Clock::duration at = {}) {
    // Each request gets its own one-shot reply channel, whose sending end travels in the request
    // while the receiving end is awaited below.
    auto channel = runtime::oneshot<Ack>(io.get_executor());
    request.ack.emplace(std::move(channel.first));
    runtime::OneshotReceiver<Ack>& reply = channel.second;
    // Cleared on each call, so the answer shows the bytes of this request and none from an earlier
    // one on the same rig.
    peer->written.clear();
    return run_async(io, [&](asio::any_io_executor) -> asio::awaitable<std::string> {
      // A refused request still has to leave the handler with a success: the refusal travels
      // through the reply channel, and the handler's own result is expected to be true in every
      // test here.
      auto done = co_await handle_outbound(state, std::move(request), t0 + at);
      EXPECT_TRUE(done);
      auto ack = co_await reply.receive();
      // There are two layers to the reply: the outer one says whether an answer came at all, the
      // inner one whether it is a success or a refusal with a text.
      if (!ack) co_return "no answer";
      if (!*ack) co_return ack->error().text;
      if (peer->written.empty()) co_return "answered";
      std::string shown = peer->written;
      // The search resumes at the position just replaced, which now holds the bar, so the loop
      // moves on through the shortened text. "a\r\nb\r\n" becomes "a|b|".
      for (auto pos = shown.find("\r\n"); pos != std::string::npos; pos = shown.find("\r\n", pos))
        shown.replace(pos, 2, "|");
      co_return "written " + shown;
    });
  }
};

// Both helpers dereference the result of the request builder unchecked, so they may be used only
// with arguments the builder accepts.
Outbound typing(std::string_view target, Typing state) { return *typing_request(target, state); }
Outbound line(std::string_view text) { return *dispatch_request(text, std::nullopt, std::nullopt, false); }

// The full answer of handle for a notification that went out; the closing bar stands for the CR LF
// at the end of the line.
std::string typing_line(std::string_view state, std::string_view target) {
  return "written @+typing=" + std::string(state) + " TAGMSG " + std::string(target) + "|";
}

}  // namespace

// The requests of one case run in order on one rig, so each expectation depends on the typing
// state left by the requests before it.
TEST(Outbound, TypingNotificationsAreDeduplicated) {
  struct Request {
    Clock::duration at;
    // A factory rather than a finished request: the table is const and handle consumes its
    // argument, so each request is made when its turn comes.
    std::function<Outbound()> make;
    std::string expected;
  };
  struct Case {
    const char* name;
    std::vector<Request> requests;
  };
  // Each helper returns a factory that captures the bare pointer. That works because the targets
  // are string literals, which outlive the table.
  const auto active = [](const char* t) { return [t] { return typing(t, Typing::active); }; };
  const auto paused = [](const char* t) { return [t] { return typing(t, Typing::paused); }; };
  const auto done = [](const char* t) { return [t] { return typing(t, Typing::done); }; };
  // The interval counts from the last notification written, not from the last one asked for. In
  // the first case 2999 ms is still too early and 3 s is enough, while the request at 5 s is held
  // back because only 2 s have passed since the one at 3 s. A change of state needs no interval at
  // all: at 121 s active and paused both go out at the same instant. A message to "bob,eve" leaves
  // bob's entry alone, so the next active for bob stays unwritten.
  const std::vector<Case> cases = {
      {"active repeats after three whole seconds",
       {{0s, active("bob"), typing_line("active", "bob")},
        {1s, active("bob"), "answered"},
        {2999ms, active("bob"), "answered"},
        {3s, active("bob"), typing_line("active", "bob")},
        {5s, active("bob"), "answered"}}},
      {"paused and done never twice in a row",
       {{0s, paused("bob"), typing_line("paused", "bob")},
        {60s, paused("bob"), "answered"},
        {61s, done("bob"), typing_line("done", "bob")},
        {120s, done("bob"), "answered"},
        {121s, active("bob"), typing_line("active", "bob")},
        {121s, paused("bob"), typing_line("paused", "bob")}}},
      {"targets are compared folded",
       {{0s, active("#Chan[1]"), typing_line("active", "#Chan[1]")}, {1s, active("#chan{1}"), "answered"}}},
      {"targets are kept apart",
       {{0s, active("bob"), typing_line("active", "bob")}, {0s, active("eve"), typing_line("active", "eve")}}},
      {"a message forgets the typing state of its target",
       {{0s, active("bob"), typing_line("active", "bob")},
        {1s, [] { return line("PRIVMSG BOB :hi"); }, "written PRIVMSG BOB :hi|"},
        {1s, active("bob"), typing_line("active", "bob")}}},
      {"a notice forgets it too, other lines do not",
       {{0s, active("bob"), typing_line("active", "bob")},
        {1s, [] { return line("WHOIS bob"); }, "written WHOIS bob|"},
        {1s, active("bob"), "answered"},
        {1s, [] { return line("NOTICE bob :x"); }, "written NOTICE bob :x|"},
        {1s, active("bob"), typing_line("active", "bob")}}},
      {"a list of targets is one target",
       {{0s, active("bob"), typing_line("active", "bob")},
        {1s, [] { return line("PRIVMSG bob,eve :hi"); }, "written PRIVMSG bob,eve :hi|"},
        {1s, active("bob"), "answered"}}},
  };
  // A new rig for each case keeps remembered typing state from leaking into the next one. Requests
  // are numbered from 1 in the failure text.
  for (const auto& c : cases) {
    Rig rig;
    for (std::size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(rig.handle(c.requests[i].make(), c.requests[i].at), c.requests[i].expected)
          << c.name << ", request " << i + 1;
  }
}

// A notification that may not go out is not an error for the caller: the answer is a plain success
// and nothing is written.
TEST(Outbound, TypingIsOnlySentWhenAllowed) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
  };
  // Each setup breaks one condition of an otherwise ready rig. The refused target is stored folded
  // as "bob" while the request names "BOB", so the lookup has to fold. An acknowledged entry
  // "message-tags=x" does not count as "message-tags": the name must match whole.
  const std::vector<Case> cases = {
      {"before the welcome", [](Rig& r) { r.state.registered = false; }},
      {"typing denied by the server", [](Rig& r) { r.state.typing_denied = true; }},
      {"target refused typing", [](Rig& r) { r.state.typing_refused.insert("bob"); }},
      {"without message-tags", [](Rig& r) { r.state.acknowledged = {"echo-message", "message-tags=x"}; }},
      {"switched off in the settings", [](Rig& r) { r.settings.set(GeneralSettings{}); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.setup(rig);
    EXPECT_EQ(rig.handle(typing("BOB", Typing::active)), "answered") << c.name;
    EXPECT_TRUE(rig.state.typing_last.empty()) << c.name;  // nothing remembered for a notification not sent
    EXPECT_TRUE(rig.state.typing_sent.empty()) << c.name;
  }
  // A real message to a refused target lifts the refusal.
  Rig rig;
  // The message names "Bob" and the stored refusal is "bob", so lifting it works on the folded
  // name too. The typing request afterwards is written and recorded in typing_sent.
  rig.state.typing_refused.insert("bob");
  EXPECT_EQ(rig.handle(line("PRIVMSG Bob :hi")), "written PRIVMSG Bob :hi|");
  EXPECT_EQ(rig.handle(typing("bob", Typing::active)), typing_line("active", "bob"));
  EXPECT_EQ(rig.state.typing_sent.count("bob"), 1u);
}

// The two maps age differently: typing_last drops entries from 3 s on, typing_sent only from 10 s
// on. A map that still holds a thousand entries after that is emptied altogether.
TEST(Outbound, TypingMapsArePurgedAtAThousandEntries) {
  struct Case {
    const char* name;
    std::size_t young;           // entries written 1 s before the new one
    std::size_t old;             // entries written 5 s before it (3 s old or older, under 10 s)
    std::size_t ancient;         // entries written 10 s before it
    std::size_t expected_last;   // typing_last afterwards, the new entry included
    std::size_t expected_sent;   // typing_sent afterwards
  };
  // The purge runs before the new entry is added, hence the extra one in each count. With 999
  // entries nothing happens and both end at 1000. With 400 young, 300 old and 300 ancient,
  // typing_last keeps the 400 and typing_sent the 400 and the 300, giving 401 and 701. With 1000
  // young and 300 old, typing_last shrinks to 1000 and typing_sent stays at 1300; both are still
  // full, so only the newcomer remains.
  const std::vector<Case> cases = {
      {"under a thousand: nothing is purged", 999, 0, 0, 1000, 1000},
      {"all young: both maps are emptied", 1000, 0, 0, 1, 1},
      {"old ones go, the young stay", 400, 300, 300, 401, 701},
      {"still full after the purge: emptied", 1000, 300, 0, 1, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    // The request comes a minute after t0, so even the entries written 10 s before it lie after
    // the rig's start.
    const auto now = 60s;
    // Counts on across the three fill calls. Starting again at zero would reuse names and
    // overwrite entries, leaving the maps smaller than the case asks for.
    std::size_t n = 0;
    auto fill = [&](std::size_t count, Clock::duration age) {
      for (std::size_t i = 0; i < count; ++i, ++n) {
        const std::string target = "nick" + std::to_string(n);
        // Both maps get the same targets and times, so any difference in their final sizes comes
        // from the purge rules alone.
        rig.state.typing_last[target] = {Typing::active, rig.t0 + now - age};
        rig.state.typing_sent[target] = rig.t0 + now - age;
      }
    };
    fill(c.young, 1s);
    fill(c.old, 5s);
    fill(c.ancient, 10s);
    EXPECT_EQ(rig.handle(typing("newcomer", Typing::active), now), typing_line("active", "newcomer")) << c.name;
    EXPECT_EQ(rig.state.typing_last.size(), c.expected_last) << c.name;
    EXPECT_EQ(rig.state.typing_sent.size(), c.expected_sent) << c.name;
    EXPECT_EQ(rig.state.typing_last.count("newcomer"), 1u) << c.name;
    EXPECT_EQ(rig.state.typing_sent.count("newcomer"), 1u) << c.name;
  }
}

TEST(Outbound, MultilineLimitsOfTheCapabilityValue) {
  struct Case {
    const char* value;
    std::optional<MultilineLimits> expected;
  };
  // For each key the first readable number wins and unreadable ones are skipped: lines "-1" and
  // "x" are passed over, 3 is taken and the later 4 ignored. One leading plus is accepted, a minus
  // or a second plus is not. Keys must match exactly, so a leading space, another case or a
  // missing "=" makes an item count for nothing. 18446744073709551615 is the largest 64-bit value;
  // one more is treated as unreadable.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"max-bytes=4096", MultilineLimits{4096, std::nullopt}},
      {"max-bytes=4096,max-lines=24", MultilineLimits{4096, 24}},
      {"max-lines=24,max-bytes=+40", MultilineLimits{40, 24}},
      {"max-lines=24", std::nullopt},  // no byte limit: no limits at all
      {"max-bytes=,max-bytes=+,max-bytes=-,max-bytes=7", MultilineLimits{7, std::nullopt}},
      {"max-bytes=1x,max-bytes=++5,max-bytes=1=2,max-bytes=9", MultilineLimits{9, std::nullopt}},
      {"max-bytes=-1", std::nullopt},
      {"max-bytes=18446744073709551616", std::nullopt},  // overflows
      {"max-bytes=18446744073709551615", MultilineLimits{18446744073709551615ull, std::nullopt}},
      {"xmax-bytes=5, max-bytes=6,MAX-BYTES=7,max-bytes", std::nullopt},
      {"max-bytes=10,max-lines=-1,max-lines=x,max-lines=3,max-lines=4", MultilineLimits{10, 3}},
      {"max-bytes=10,max-lines=", MultilineLimits{10, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(multiline_limits(c.value), c.expected) << c.value;
}

TEST(Outbound, MultilineBatchesWithinTheServerLimits) {
  struct Case {
    const char* name;
    std::optional<MultilineLimits> limits;
    std::size_t bytes;
    std::size_t lines;
    bool written;
  };
  // Limits are inclusive: 100 bytes in 2 lines pass limits of 100 and 2. A missing line limit lets
  // 5000 lines through, whereas missing limits as a whole refuse even a single line.
  const std::vector<Case> cases = {
      {"no limits: batch or multiline not granted", std::nullopt, 1, 1, false},
      {"at both limits", MultilineLimits{100, 2}, 100, 2, true},
      {"one byte over", MultilineLimits{100, 2}, 101, 1, false},
      {"one line over", MultilineLimits{100, 2}, 50, 3, false},
      {"no line limit", MultilineLimits{100, std::nullopt}, 100, 5000, true},
      {"a zero byte limit", MultilineLimits{0, std::nullopt}, 1, 1, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.state.multiline = c.limits;
    Outbound batch;
    // The text is the same in every case and the declared size is set separately, so the verdict
    // rests on that size and not on a count of this text. The line carries no final CR LF; the
    // write adds it, as the last bar of the expectation shows.
    batch.line = SecretBuffer("BATCH +ml1 draft/multiline bob\r\n@batch=ml1 PRIVMSG bob :x\r\nBATCH -ml1");
    batch.multiline = MultilineSize{c.bytes, c.lines};
    EXPECT_EQ(rig.handle(std::move(batch)),
              c.written ? "written BATCH +ml1 draft/multiline bob|@batch=ml1 PRIVMSG bob :x|BATCH -ml1|"
                        : "These lines cannot be sent as one message on this server.")
        << c.name;
  }
}

TEST(Outbound, WhatOthersReceiveIsHeldToTheLineLimitWithTheSendersAddress) {
  // The server hands a message on as ":kivo!~k@host.example PRIVMSG #c :..." and cuts it at 510
  // bytes: the text may take what is left. Until the user name and host are shown, they count at
  // their most (the registered user name "kivo", so ten bytes and a "~"; a host of 64).
  const std::string text_room_known = std::string(510 - std::string(":kivo!~k@host.example PRIVMSG #c :").size(), 'x');
  // In order: colon, "kivo", "!", eleven bytes of user name, "@", 64 of host, a space, then the
  // twelve bytes of "PRIVMSG #c :". That leaves 415 bytes of text, against 476 once the real
  // address is known.
  const std::string text_room_unknown = std::string(510 - 1 - 4 - 1 - 11 - 1 - 64 - 1 - std::string("PRIVMSG #c :").size(), 'x');
  struct Case {
    const char* name;
    bool address_known;
    std::function<Outbound()> make;
    bool written;
  };
  const auto message = [](std::string text) { return [text] { return *message_request("#c", text); }; };
  // Parameters of an action whose line is `over` bytes longer than the longest message's.
  const auto action = [&](std::size_t over) {
    // The framing around the parameters takes 9 bytes: two control bytes, "ACTION" and a space.
    // Dropping 9 from the 476 leaves 467, which fills the line exactly; with `over` at 1 only 8
    // are dropped and the line is one byte too long.
    return text_room_known.substr(std::string_view("\x01" "ACTION " "\x01").size() - over);
  };
  // NOTICE is one byte shorter than PRIVMSG, so its text has room for one extra byte and needs two
  // to go over. The raw line of 510 bytes passes because no sender address is counted against it.
  const std::vector<Case> cases = {
      {"the longest message", true, message(text_room_known), true},
      {"one byte more", true, message(text_room_known + "x"), false},
      {"a notice one byte over (its command is one byte shorter)", true,
       [&] { return *notice_request("#c", text_room_known + "xx"); }, false},
      {"an action one byte over, its framing counted", true, [&] { return *ctcp_request("#c", "ACTION", action(1), 0); },
       false},
      {"the longest action", true, [&] { return *ctcp_request("#c", "ACTION", action(0), 0); }, true},
      {"the longest message before the address is shown", false, message(text_room_unknown), true},
      {"one byte more before it is shown", false, message(text_room_unknown + "x"), false},
      {"a raw line keeps the plain limit", true, [] { return *raw_request(std::string(510, 'r')); }, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Keyed by the folded name. With the channel joined, a request that requires it cannot be
    // refused for membership, which would hide the length check.
    rig.state.joined_channels["#c"] = "#c";
    // The same user name and host that text_room_known was measured with. Left out, the state has
    // no address and the largest possible one is assumed.
    if (c.address_known) note_own_address(rig.state, "~k", "host.example");
    Outbound request = c.make();
    // Taken before the request is moved into handle; afterwards its line could no longer be relied
    // on.
    const std::string expected = "written " + std::string(request.line.view()) + "|";
    EXPECT_EQ(rig.handle(std::move(request)), c.written ? expected : "Message is too long for this server.") << c.name;
  }

  // A batch whose one line would be cut: it cannot go as one message, and nothing is written.
  Rig rig;
  rig.state.joined_channels["#c"] = "#c";
  // 4096 bytes leave ample room for both batches, so the refusal below can only come from the
  // length of the single line.
  rig.state.multiline = MultilineLimits{4096, std::nullopt};
  note_own_address(rig.state, "~k", "host.example");
  // The counter supplies the batch reference: starting at 1, the first batch becomes "ml1", which
  // the prefix check below expects.
  std::atomic<std::uint64_t> counter{1};
  auto fits = message_lines_request("#c", {"short", text_room_known}, counter);
  // The outer value tells whether building succeeded, the inner one whether there is a batch at
  // all; both must hold before the double dereference.
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ(rig.handle(std::move(**fits)).rfind("written BATCH +ml1 draft/multiline #c|", 0), 0u);
  auto cut = message_lines_request("#c", {"short", text_room_known + "x"}, counter);
  ASSERT_TRUE(cut && *cut);
  EXPECT_EQ(rig.handle(std::move(**cut)), "These lines cannot be sent as one message on this server.");
}

TEST(Outbound, ChecksComeInOrder) {
  // Every check fails at once: the first in order answers.
  Rig rig;
  // Registration is the only condition the rig's constructor had already met; the other three fail
  // from the start.
  rig.state.registered = false;
  Outbound request = line("MARKREAD #c");
  request.multiline = MultilineSize{1, 1};
  request.requires_capability = Requirement{"draft/read-marker", "No read markers here."};
  request.requires_channel = "#c";
  EXPECT_EQ(rig.handle(std::move(request)), "The server has not finished connecting.");

  // The changes add up on one rig, each meeting the condition that refused the request before, so
  // the answer moves on to the next check: registration, multiline limits, capability, channel.
  // Swapping two checks in the handler would change one of these texts.
  const std::vector<std::pair<std::function<void(Rig&)>, std::string>> steps = {
      {[](Rig& r) { r.state.registered = true; }, "These lines cannot be sent as one message on this server."},
      {[](Rig& r) { r.state.multiline = MultilineLimits{10, 1}; }, "No read markers here."},
      {[](Rig& r) { r.state.acknowledged.push_back("draft/read-marker"); },
       "Join this channel before sending a message."},
      {[](Rig& r) { r.state.joined_channels["#c"] = "#C"; }, "written MARKREAD #c|"},
  };
  for (const auto& [change, expected] : steps) {
    change(rig);
    // Built anew in each round because handle consumes the request. It now asks for "#C" while the
    // joined channel is stored under "#c", so the last step also needs the name folded.
    Outbound again = line("MARKREAD #c");
    again.multiline = MultilineSize{1, 1};
    again.requires_capability = Requirement{"draft/read-marker", "No read markers here."};
    again.requires_channel = "#C";
    EXPECT_EQ(rig.handle(std::move(again)), expected);
  }
}

TEST(Outbound, OwnMessagesWithAndWithoutEchoMessage) {
  // What a whole session answers and shows for its own lines, as the server's capabilities decide.
  struct Case {
    const char* name;
    std::string offered;
    std::vector<Step> batches;  // what the server sees of the two batches
    std::vector<std::string> answers;
    std::vector<std::string> events;
  };
  // With echo-message the ACTION and the notice bring no event of their own, since the echo would
  // show them; VERSION is shown in every case. The plain message "hi" never appears as an event:
  // its answer tells the caller whether an echo is to come. Three lines exceed max-lines=2, so
  // even the first server sees just the two smaller batches. Without "batch", an offered
  // draft/multiline is of no use and every batch comes back as none.
  const std::vector<Case> cases = {
      {"echo-message and multiline granted",
       "batch draft/multiline=max-bytes=100,max-lines=2 echo-message",
       {expect_match("BATCH +ml* draft/multiline bob"), expect_match("@batch=ml* PRIVMSG bob :one"),
        expect_match("@batch=ml* PRIVMSG bob :two"), expect_match("BATCH -ml*"),
        expect_match("BATCH +ml* draft/multiline bob"), expect_match("@batch=ml* PRIVMSG bob :three"),
        expect_match("BATCH -ml*")},
       {"message echoed", "ACTION ok", "VERSION ok", "three lines: none", "batch echoed", "batch echoed",
        "notice ok"},
       {"connected", "message: bob \u2192 bob: VERSION"}},
      {"neither granted", "",
       {},
       {"message not echoed", "ACTION ok", "VERSION ok", "three lines: none", "batch: none", "batch: none",
        "notice ok"},
       {"connected", "message: bob \u2192 bob: ACTION waves", "message: bob \u2192 bob: VERSION",
        "message: bob \u2192 bob: bye"}},
      {"multiline without batch", "draft/multiline=max-bytes=100 echo-message",
       {},
       {"message echoed", "ACTION ok", "VERSION ok", "three lines: none", "batch: none", "batch: none", "notice ok"},
       {"connected", "message: bob \u2192 bob: VERSION"}},
  };
  for (const auto& c : cases) {
    std::vector<Step> script = {expect("CAP LS 302"), expect("NICK kivo"), expect("USER kivo 0 * :Kivo"),
                                send(":irc.test CAP * LS :" + c.offered)};
    // With nothing offered the client must go straight to CAP END, so no request is put into the
    // script.
    if (!c.offered.empty()) {
      std::string names;
      // Cuts the offer at spaces and drops each value, because capabilities are requested by name.
      // "batch draft/multiline=max-bytes=100,max-lines=2 echo-message" becomes "batch
      // draft/multiline echo-message". An item without "=" is kept whole, and after the last one
      // start passes the end and stops the loop.
      for (std::size_t start = 0; start < c.offered.size();) {
        auto end = c.offered.find(' ', start);
        if (end == std::string::npos) end = c.offered.size();
        const auto item = c.offered.substr(start, end - start);
        names += (names.empty() ? "" : " ") + item.substr(0, item.find('='));
        start = end + 1;
      }
      script.push_back(expect("CAP REQ :" + names));
      script.push_back(send(":irc.test CAP * ACK :" + names));
    }
    // The literal before ACTION is split because a hex escape takes in every hex digit that
    // follows, and A and C are such digits. V is not, so VERSION can stay in one piece.
    for (auto step : {expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), expect("PRIVMSG bob :hi"),
                      expect("PRIVMSG bob :\x01" "ACTION waves\x01"), expect("PRIVMSG bob :\x01VERSION\x01")})
      script.push_back(step);
    // The batches sit between the CTCP lines and the notice, the order in which the coroutine
    // below sends them; the script is matched line by line.
    script.insert(script.end(), c.batches.begin(), c.batches.end());
    for (auto step : {expect("NOTICE bob :bye"), send("ERROR :done"), expect_closed()}) script.push_back(step);
    FakeIrcServer server;
    server.add_connection(script);

    session_harness::Harness h;
    auto started = h.start(h.config(server.port()));
    Session& session = started.first;
    runtime::Receiver<Event>& events = started.second;

    std::vector<std::string> answers;
    // The session is a by-value parameter and so lives in the coroutine's frame. The captured
    // reference lives in the lambda object instead, which is why the lambda is a named variable
    // that outlasts the drain below.
    auto talk = [&answers](Session s) -> asio::awaitable<void> {
      // (Plain statements: GCC 12 mishandles array temporaries and braced lists in coroutines.)
      auto m = co_await s.message("bob", "hi");
      std::string shown = !m ? m.error().text : std::string(m->echoed ? "message echoed" : "message not echoed");
      answers.push_back(shown);
      // Given in lower case, while the script expects "ACTION" on the wire: the command is put
      // into upper case on the way.
      auto action = co_await s.ctcp("bob", "action", "waves");
      answers.push_back(action ? std::string("ACTION ok") : action.error().text);
      auto version = co_await s.ctcp("bob", "VERSION", "");
      answers.push_back(version ? std::string("VERSION ok") : version.error().text);
      std::vector<std::vector<std::string>> batches;
      batches.push_back({"one", "two", "three"});
      batches.push_back({"one", "two"});
      batches.push_back({"three"});
      for (const auto& lines : batches) {
        // Three outcomes are told apart: an error, a success without a value when the lines cannot
        // go as one message, and a sent batch that says whether it will be echoed.
        auto batch = co_await s.message_lines("bob", lines);
        if (!batch)
          shown = batch.error().text;
        else if (!*batch)
          shown = lines.size() == 3 ? "three lines: none" : "batch: none";
        else
          shown = lines.size() == 3 ? "three lines sent" : (*batch)->echoed ? "batch echoed" : "batch not echoed";
        answers.push_back(shown);
      }
      auto notice = co_await s.notice("bob", "bye");
      answers.push_back(notice ? std::string("notice ok") : notice.error().text);
    };
    // Talking starts only on the connected event, as requests made earlier would be refused. The
    // callback runs while drain is collecting, so answers and events gather side by side.
    std::vector<std::string> seen = h.drain(events, [&](const std::string& e) {
      if (e == "connected") asio::co_spawn(h.context, talk(session), asio::detached);
    });
    // Whatever ends the session is not the point here.
    std::erase_if(seen, [](const std::string& e) { return e.starts_with(session_harness::kLost); });
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_EQ(seen, c.events) << c.name;
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.name;
    if (!c.batches.empty()) {
      // Two calls take consecutive batch references.
      const auto lines = server.received(0);
      std::vector<unsigned long> numbers;
      // "BATCH +ml" is nine characters long, so the number starts at offset 9, and stoul stops at
      // the space after it.
      for (const auto& l : lines)
        if (l.rfind("BATCH +ml", 0) == 0) numbers.push_back(std::stoul(l.substr(9)));
      // Stops the test here if a batch is missing, because the next line reads both elements.
      ASSERT_EQ(numbers.size(), 2u) << c.name;
      EXPECT_EQ(numbers[1], numbers[0] + 1) << c.name;
    }
  }
}

TEST(Outbound, ALineToEchoChecksTheLinkWhenNothingComesBackSoon) {
  // The idle time is an hour here: only a line the server is to echo, followed by silence, makes
  // the session PING within the test.
  struct Case {
    const char* name;
    std::string offered;
    std::vector<Step> after;  // the server, after the message
    std::string ending;
  };
  const std::string closed = std::string(session_harness::kLost) + "The server closed the connection: done";
  // The pause of 600 ms is three times the echo wait, so an unwanted PING has time to appear
  // before the server closes. Any line from the server ends the wait, not just the echo: the
  // unrelated NOTICE does as well. Where nothing comes back, the PING goes out after 200 ms and
  // the session gives up 300 ms later. Without echo-message no reply is due, so silence leads to
  // no PING.
  const std::vector<Case> cases = {
      {"nothing comes back", "echo-message", {expect("PING :kivo-1"), stall()},
       std::string(session_harness::kLost) + "PING timeout. The server stopped responding; reconnect to continue."},
      {"the answer to the PING keeps the link", "echo-message",
       {expect("PING :kivo-1"), send(":irc.test PONG irc.test :kivo-1"), pause(600ms), send("ERROR :done"), expect_closed()},
       closed},
      {"the echo comes", "echo-message",
       {send(":kivo!k@h PRIVMSG bob :hi"), pause(600ms), send("ERROR :done"), expect_closed()}, closed},
      {"another line comes first", "echo-message",
       {send(":irc.test NOTICE kivo :busy"), pause(600ms), send("ERROR :done"), expect_closed()}, closed},
      {"the server does not echo", "", {pause(600ms), send("ERROR :done"), expect_closed()}, closed},
  };
  for (const auto& c : cases) {
    std::vector<Step> script = {expect("CAP LS 302"), expect("NICK kivo"), expect("USER kivo 0 * :Kivo"),
                                send(":irc.test CAP * LS :" + c.offered)};
    // Each offer here is empty or a single name without a value, so it can be requested and
    // acknowledged as it stands.
    if (!c.offered.empty()) {
      script.push_back(expect("CAP REQ :" + c.offered));
      script.push_back(send(":irc.test CAP * ACK :" + c.offered));
    }
    for (auto step : {expect("CAP END"), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), expect("PRIVMSG bob :hi")})
      script.push_back(step);
    script.insert(script.end(), c.after.begin(), c.after.end());
    FakeIrcServer server;
    server.add_connection(script);

    session_harness::Harness h;
    // The limits must be set before start. The hour of idle time rules out the ordinary idle PING,
    // leaving the echo wait as the only cause of one.
    h.limits.idle = std::chrono::hours(1);
    h.limits.echo_wait = 200ms;
    h.limits.ping_answer = 300ms;
    auto started = h.start(h.config(server.port()));
    Session& session = started.first;
    // The result is dropped on purpose: what counts is how the session ends, not how the message
    // was answered.
    auto talk = [](Session s) -> asio::awaitable<void> { (void)co_await s.message("bob", "hi"); };
    std::vector<std::string> seen = h.drain(started.second, [&](const std::string& e) {
      if (e == "connected") asio::co_spawn(h.context, talk(session), asio::detached);
    });
    // back() on an empty list is undefined, so an empty result has to stop the test first.
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.back(), c.ending) << c.name;
    EXPECT_EQ(server.finish(), std::vector<std::string>{}) << c.name;
  }
}
