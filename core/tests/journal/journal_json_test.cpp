/*
 * Compares the JSON of snapshots and sequenced events as whole strings, so a change in key order,
 * spelling or null handling fails a test. The remaining tests drive a live core: publish runs an
 * event through the reducer and gives it the next revision, and a subscription hands the events
 * out in batches. Each of them subscribes before it publishes, which is why the first event read
 * has revision 1.
 */
#include "journal/core.hpp"
#include "journal/reducer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>

#include <string>

namespace kivo_core::journal {
namespace {

namespace ev = irc::events;

// append_json adds to the string it is given, so each wrapper starts from an empty one to get the
// JSON of its argument alone.
std::string json_of(const Snapshot& s) {
  std::string out;
  append_json(s, out);
  return out;
}
std::string json_of(const Sequenced& s) {
  std::string out;
  append_json(s, out);
  return out;
}

TEST(JournalJson, ANewConnectionsSnapshot) {
  auto core = Core::create(ConnectionState::initial("kivo", Casemapping::rfc1459));
  // Nothing has been published yet, so the snapshot carries revision 0. Optional fields without a
  // value appear as null instead of being left out.
  const auto subscribed = core->subscribe(1024);
  EXPECT_EQ(json_of(subscribed.snapshot),
            R"({"revision":0,"state":{"status":"connecting","generation":1,"nickname":"kivo","joined":[],)"
            R"("channels":[],"casemapping":"rfc1459","prefixes":[{"mode":"q","prefix":"~"},)"
            R"({"mode":"a","prefix":"&"},{"mode":"o","prefix":"@"},{"mode":"h","prefix":"%"},)"
            R"({"mode":"v","prefix":"+"}],"mute":null,"modeSupport":{"lists":"beI","argumentAlways":"k",)"
            R"("argumentWhenSet":"l","flags":"imnpst","perLine":3},"oper":false,"serverVersion":"",)"
            R"("reason":null,"clientCertificateTls12":false,"untrustedCertificate":null,"networks":null}})");
}

TEST(JournalJson, EveryFieldOfAStateInItsPlace) {
  // The fields set below differ from their initial values, so a serialiser that skipped one or
  // swapped two would show. The mode support is left as it was and must come out as in the first
  // snapshot.
  ConnectionState state = ConnectionState::initial("me", Casemapping::ascii);
  state.status = ConnectionStatus::disconnected;
  state.generation = 3;
  // The quote in the name checks escaping in each place where the name is written: the joined list
  // and the channel itself.
  state.joined = {"#a\"b"};
  state.channels = {ChannelState{"#a\"b", "", {irc::Member{"Bob", "o", "u", "h", true, false, "acct"}},
                                 {irc::ModeSetting{U'k', "key"}, irc::ModeSetting{U'n', ""}}}};
  state.prefixes = {irc::PrefixMode{U'o', U'@'}};
  state.mute = irc::Mute{U'b', "m:"};
  state.oper = true;
  state.server_version = "ircd-1";
  // An empty reason is still a reason: it must be written as "", whereas the unset one of a new
  // connection is null.
  state.reason = "";
  state.client_certificate_tls12 = true;
  state.untrusted_certificate = UntrustedCertificate{"AB:CD", "expired"};
  state.networks = {irc::BouncerNetwork{"7", {{"host", "h"}, {"name", "N"}}}};
  EXPECT_EQ(json_of(Snapshot{9, state}),
            R"({"revision":9,"state":{"status":"disconnected","generation":3,"nickname":"me",)"
            R"("joined":["#a\"b"],"channels":[{"name":"#a\"b","topic":"","members":[{"nickname":"Bob",)"
            R"("modes":"o","user":"u","host":"h","away":true,"bot":false,"account":"acct"}],)"
            R"("modes":[{"mode":"k","argument":"key"},{"mode":"n","argument":""}]}],)"
            R"("casemapping":"ascii","prefixes":[{"mode":"o","prefix":"@"}],"mute":{"mode":"b","mask":"m:"},)"
            R"("modeSupport":{"lists":"beI","argumentAlways":"k","argumentWhenSet":"l","flags":"imnpst",)"
            R"("perLine":3},"oper":true,"serverVersion":"ircd-1","reason":"","clientCertificateTls12":true,)"
            R"("untrustedCertificate":{"fingerprint":"AB:CD","reason":"expired"},)"
            R"("networks":[{"netid":"7","attributes":{"host":"h","name":"N"}}]}})");
}

TEST(JournalJson, ASequencedEventIsFlatWithTheRevisionFirst) {
  EXPECT_EQ(json_of(Sequenced{1, JournalEvent{ev::Joined{"#a"}, std::nullopt, false, false, false}}),
            R"({"revision":1,"event":{"type":"joined","channel":"#a"},"storedId":null,)"
            R"("storageFailed":false,"mentioned":false,"monitored":false})");
  // This revision is the largest unsigned 64-bit value. Going through a signed type would print
  // -1, and going through a double would round it to a number ending in 616.
  EXPECT_EQ(json_of(Sequenced{18446744073709551615u,
                              JournalEvent{ev::Topic{"#a", "hi"}, 42, true, true, true}}),
            R"({"revision":18446744073709551615,"event":{"type":"topic","channel":"#a","topic":"hi"},)"
            R"("storedId":42,"storageFailed":true,"mentioned":true,"monitored":true})");
}

TEST(JournalCore, PublishedEventsChangeTheStateThroughTheReducer) {
  auto core = Core::create(ConnectionState::initial("me", Casemapping::rfc1459));
  auto subscribed = core->subscribe(16);
  core->publish(JournalEvent{ev::Connected{}});
  core->publish(JournalEvent{ev::Joined{"#kivo"}});
  EXPECT_EQ(core->state().status, ConnectionStatus::connected);
  // read applies the function to the state and returns its result, so just the joined list is
  // taken out.
  EXPECT_EQ(core->read([](const ConnectionState& s) { return s.joined; }), std::vector<std::string>{"#kivo"});
  // try_batch answers without a coroutine or a running io_context. Both events fit the limit of
  // 256, so they arrive together and in publishing order, with revisions 1 and 2.
  const auto batch = subscribed.subscription.try_batch(256);
  ASSERT_TRUE(batch && batch->is_events());
  ASSERT_EQ(batch->events.size(), 2u);
  EXPECT_EQ(batch->events[1].revision, 2u);
  EXPECT_EQ(batch->events[1].event.event, irc::Event(ev::Joined{"#kivo"}));
}

// journal/core.hpp alone declares next_batch; its one instantiation lives in the library.
TEST(JournalCore, ACoroutineReadsTheJournal) {
  boost::asio::io_context io;
  auto core = Core::create(ConnectionState::initial("me", Casemapping::rfc1459));
  // The subscription is kept in a local because the coroutine spawned below reads through it until
  // the batch arrives.
  auto subscription = core->subscribe(1024).subscription;
  std::optional<Batch> answer;
  boost::asio::co_spawn(io, subscription.next_batch(256), [&](std::exception_ptr error, Batch batch) {
    EXPECT_FALSE(error);
    answer = std::move(batch);
  });
  // Lets the coroutine run up to its wait. An answer at this point would mean that the read did
  // not suspend on an empty journal.
  io.poll();
  EXPECT_FALSE(answer);
  core->publish(JournalEvent{ev::ServerVersion{"v"}});
  // If poll left the context stopped, run would return at once without restart, and the answer
  // would stay empty.
  io.restart();
  io.run();
  ASSERT_TRUE(answer && answer->is_events());
  EXPECT_EQ(answer->events.at(0).revision, 1u);
}

}  // namespace
}  // namespace kivo_core::journal
