// Bouncer-network requests and the automatic start through the dispatcher: the exact BOUNCER
// lines a scripted bouncer receives, the refusals before anything is sent, and autoconnect
// running once, reporting each server's outcome and leaving networks alone.

#include "connect_fixture.hpp"

#include "servers/store/database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo_desktop::testing {
namespace {

using kivo_core::servers::ServerStore;

// The tests here play the bouncer's side of an IRC session from a script, drive the client with
// JSON commands, and compare both the answers and the lines the script received. Stored rows come
// first, then the connection, then a wait for the connected status, since network requests need a
// registered session. A script ending in expect_closed needs the disconnect command before finish,
// which reports any mismatch between script and traffic.
const std::string cap = "soju.im/bouncer-networks";

// A network form with these texts; port and names empty unless given.
std::string settings(const std::string& realname) {
  // The text is pasted in without JSON escaping, so a quote or backslash in realname would break
  // the document. The blank nickname, username and realname are present rather than absent, which
  // matters to the change request.
  return R"({"name":"Home","host":"irc.example","tls":true,"nickname":"","username":"","realname":")" + realname + R"("})";
}

// extra is spliced in after the settings object and must bring its own leading comma: id 7 with
// ,"password":{} gives {"id":7,"settings":{...},"password":{}}.
std::string request(std::int64_t id, const std::string& form, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"settings":)" + form + extra + "}";
}

class NetworkCommandsTest : public ConnectAppTest {};

TEST_F(NetworkCommandsTest, RequestsGoOutAsExactBouncerLines) {
  FakeIrcServer server;
  // The capability is acknowledged before CAP END, and no BIND is sent because this session
  // belongs to the bouncer itself. Adding leaves blank fields out of the line, while changing
  // sends them as empty values such as nickname=, so that a blank form field still reaches the
  // bouncer.
  server.add_connection(with(opening(), {send(":irc.test CAP * LS :" + cap), expect("CAP REQ :" + cap),
                                         send(":irc.test CAP * ACK :" + cap), expect("CAP END"),
                                         send(":irc.test 001 kivo :Hi"),
                                         expect("BOUNCER ADDNETWORK name=Home;host=irc.example;tls=1"),
                                         expect("BOUNCER CHANGENETWORK 7 name=Home;host=irc.example;tls=1;nickname=;username=;realname="),
                                         expect("BOUNCER DELNETWORK 7"), expect_closed()}));
  const auto bouncer = add_scripted(server.port());
  // "7" is the bouncer's own name for the network, not the row id held in network. The expected
  // lines end up with 7 although the commands are given the row id.
  const auto network = add_networks(bouncer, {"7"}).front();
  ASSERT_EQ(value_of(connect(bouncer)), "null");
  ASSERT_TRUE(wait_status(bouncer, ConnectionStatus::connected));

  // Adding is addressed to the bouncer's row, as the new network has no row yet; changing and
  // deleting take the network's row id.
  EXPECT_EQ(value_of(call("add_network", request(bouncer, settings("")))), "null");
  EXPECT_EQ(value_of(call("change_network", request(network, settings("")))), "null");
  EXPECT_EQ(value_of(call("delete_network", R"({"id":)" + std::to_string(network) + R"(,"confirmed":true})")), "null");
  // A password needs a TLS link, and an invalid one is refused before the session is asked.
  EXPECT_EQ(error_of(call("add_network", request(bouncer, settings(""), R"(,"password":{"password":"pw"})"))),
            "A network password requires a secure TLS connection to the bouncer.");
  // No row has id 99, yet the answer is about the password: its validity is checked before the
  // server is looked up.
  EXPECT_EQ(error_of(call("add_network", request(99, settings(""), R"(,"password":{"password":""})"))),
            "Enter a valid server password of at most 504 bytes.");
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(bouncer) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
  EXPECT_EQ(rows().size(), 2u);  // the requests change no stored row
}

TEST_F(NetworkCommandsTest, RefusalsBeforeAnyLine) {
  FakeIrcServer server;
  // Nothing is expected between registration and the close, so a refused request that still sent a
  // line would show up as a script failure.
  server.add_connection(registered("", {expect_closed()}));  // connected, but no bouncer
  const auto plain = add_scripted(server.port());
  const auto bouncer = add_row("bouncer");
  const auto network = add_networks(bouncer, {"7"}).front();
  ASSERT_EQ(value_of(connect(plain)), "null");
  ASSERT_TRUE(wait_status(plain, ConnectionStatus::connected));

  // The first refusal concerns a live session without bouncer support, the next two a bouncer that
  // was never connected. Keeping one server of each kind tells the two reasons apart.
  EXPECT_EQ(error_of(call("add_network", request(plain, settings("")))), "This server does not manage networks.");
  EXPECT_EQ(error_of(call("add_network", request(bouncer, settings("")))), "Server is not connected.");
  EXPECT_EQ(error_of(call("change_network", request(network, settings("")))), "Server is not connected.");
  EXPECT_EQ(error_of(call("change_network", request(plain, settings("")))), "This is not a bouncer network.");
  // The same unknown id gives two answers: confirmation is checked first, and only a confirmed
  // request gets as far as finding no row.
  EXPECT_EQ(error_of(call("delete_network", R"({"id":99,"confirmed":false})")), "Confirm before deleting this network.");
  EXPECT_EQ(error_of(call("delete_network", R"({"id":99,"confirmed":true})")), "Server not found.");
  EXPECT_EQ(error_of(call("connect_network", R"({"id":)" + std::to_string(plain) + "}")),
            "This is not a bouncer network.");
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(plain) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST_F(NetworkCommandsTest, AutoconnectRunsOnceAndReportsEachServer) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect_closed()}));
  // The store's update takes the whole set of fields, so the current values are copied and only
  // the last one, autoconnect, is forced to true.
  const auto flag = [&](std::int64_t id) {
    for (const auto& s : rows()) {
      if (s.id != id) continue;
      EXPECT_TRUE(store_call([&](ServerStore& st) { return st.update(id, {s.name, s.host, s.port, s.nickname, s.tls, true}); }));
    }
  };
  // First: saved sign-in details on a plain server are refused; second connects; the flagged
  // network entry and the unflagged server are left alone.
  const auto refused = add_row("refused", 1, false);
  save_server_password(refused, "pw");
  // This server has no saved sign-in details, so the TLS requirement that stops the first one does
  // not apply to it.
  const auto good = add_scripted(server.port());
  const auto network = add_networks(good, {"n"}).front();
  ASSERT_TRUE(store_call([&](ServerStore& s) { return s.set_network_connect(network, true); }));
  add_row("idle", 1, false);
  flag(refused);
  flag(good);

  // The ids follow the order of creation: refused is 1 and good is 2. The refusal of the first
  // does not stop the second, and the other two rows are not reported at all.
  EXPECT_EQ(value_of(call("autoconnect")),
            R"([{"id":1,"error":"Saved sign-in details are sent only over TLS. Turn on TLS for this server or connect manually."},)"
            R"({"id":2,"error":null}])");
  ASSERT_TRUE(wait_status(good, ConnectionStatus::connected));
  EXPECT_FALSE(has_entry(network));
  // The server that failed is not tried again either: the single run is used up whatever its
  // outcomes were.
  EXPECT_EQ(value_of(call("autoconnect")), "[]");
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(good) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST_F(NetworkCommandsTest, AutoconnectDuringAnUpgradeStillCountsAsTheOneRun) {
  make_app(std::nullopt);
  app().runtime = runtime_.get();
  // The failed call spends the run too. The next one answers with an empty list instead of the
  // same error, so the run is marked as used before the profile is needed.
  EXPECT_EQ(error_of(call("autoconnect")), "The local profile needs an upgrade.");
  EXPECT_EQ(value_of(call("autoconnect")), "[]");
}

}  // namespace
}  // namespace kivo_desktop::testing
