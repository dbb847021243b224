/*
 * Checks the table of commands against a separately written list, and checks the lookup, the JSON
 * export and the registry that depend on it. A command is identified by its position in the table:
 * the lookup turns a name into that index, and the registry is asked for a body by the same index.
 * Changing a command's name, kind, keys or place therefore has to be repeated in the list here.
 * Which parameters are optional or secret is checked apart from that list.
 */
#include "dispatch/command_table.hpp"
#include "dispatch/registry.hpp"

#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kivo_desktop {
namespace {

// "name kind key key ..." for every command, written out independently of the table.
const std::vector<std::string> expected_commands = {
    "about sync",
    "quit_app sync",
    "profile_needs_upgrade sync",
    "upgrade_profile sync",
    "default_nickname sync",
    "subscribe_server sync id",
    "next_events async subscription",
    "unsubscribe sync subscription",
    "connect_server async id auth useSaved serverPassword useSavedServerPassword useClientCertificate",
    "connect_network async id",
    "autoconnect async",
    "disconnect_server async id quit",
    "add_network async id settings password",
    "change_network async id settings password",
    "delete_network async id confirmed",
    "send_message async id target text",
    "send_multiline async id target lines",
    "send_notice async id target text",
    "send_ctcp async id target command params",
    "send_raw async id line",
    "set_typing async id target state",
    "mark_read async id target time",
    "join_channel async id channel key",
    "part_channel async id channel reason",
    "change_nickname async id nickname",
    "set_realname async id realname",
    "set_topic async id channel topic",
    "set_mode async id target change",
    "kick_member async id channel nickname reason",
    "whois async id nickname",
    "request_channel_list async id force",
    "search_channel_list async id query",
    "saved_sign_in async id",
    "save_server_password async id input",
    "delete_server_password async id confirmed",
    "save_nickserv_password async id input",
    "delete_nickserv_password async id confirmed",
    "save_sasl_credentials async id auth",
    "delete_sasl_credentials async id confirmed",
    "save_proxy_password async id input",
    "delete_proxy_password async id confirmed",
    "save_client_certificate async id certPath keyPath",
    "load_trusted_roots async path",
    "add_server async server details",
    "remove_server async id keepHistory confirmed",
    "retry_credential_cleanup async",
    "list_servers sync",
    "update_server sync id server details",
    "list_archived_servers sync",
    "delete_archived_server sync id confirmed",
    "set_network_connect sync id connect",
    "clear_client_certificate sync id",
    "trust_certificate sync id fingerprint",
    "pending_credential_cleanup sync",
    "list_buffers sync id",
    "set_buffer_closed sync id buffer closed",
    "load_history sync id buffer after",
    "load_draft sync id buffer",
    "save_draft sync id buffer text",
    "history_settings sync",
    "set_history_enabled sync enabled",
    "set_retention sync days confirmed",
    "clear_history sync confirmed",
    "clear_buffer sync id buffer confirmed",
    "list_backups sync",
    "delete_backups sync names confirmed",
    "list_ignores sync id",
    "add_ignore sync id nick channel",
    "remove_ignore sync id nick channel",
    "general_settings sync",
    "set_general_settings sync settings",
    "proxy_settings sync",
    "set_proxy_settings sync settings",
    "mention_rules sync",
    "set_mention_rules sync rules",
    "list_mentions sync",
    "clear_mentions sync",
    "monitor_rules sync",
    "set_monitor_rules sync rules",
    "list_monitored sync",
    "clear_monitor sync",
};

// Builds one line in the form of the expected list, for example "join_channel async id channel
// key". Parameter kinds are left out, so a change from required to optional does not show here but
// in the test of optional and secret kinds.
std::string describe(const CommandSpec& command) {
  std::string out(command.name);
  out += command.kind == CommandKind::sync ? " sync" : " async";
  for (const Param& param : command.params) out += " " + std::string(param.key);
  return out;
}

// Comparing whole vectors makes order count, both of the commands and of the keys within each.
// Adding a command means adding its line at the same place in the list and raising the number
// below.
TEST(CommandTable, HoldsEveryCommandWithItsKindAndKeysInOrder) {
  std::vector<std::string> actual;
  for (const CommandSpec& command : command_table()) actual.push_back(describe(command));
  EXPECT_EQ(actual, expected_commands);
  EXPECT_EQ(command_table().size(), 81u);
}

// Comparing the index, rather than only finding something, also catches two entries with one name:
// at least one of them would resolve to the other's position.
TEST(CommandTable, EveryNameResolvesToItsOwnEntry) {
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    const auto found = find_command(command_table()[i].name);
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(found) << command_table()[i].name;
    EXPECT_EQ(*found, i);
  }
}

TEST(CommandTable, MatchingIsExact) {
  // Near misses of several sorts: other letter case, a different last letter at the same length, a
  // name cut short, extra characters or spaces at either end, a missing underscore, the empty
  // name, and one too long to match.
  for (const char* name : {"About", "LIST_BUFFERS", "list_bufferz", "list_buffer", "list_buffers ", " about",
                           "abou", "", "pending_credential_cleanupX", "about_", "listbuffers",
                           "a_name_that_is_longer_than_any_command"}) {
    EXPECT_FALSE(find_command(name)) << name;
  }
  // The explicit length of 6 keeps the zero byte as part of the name. Passed as a plain C string
  // it would end at that byte and match "about".
  EXPECT_FALSE(find_command(std::string_view("about\0", 6)));
}

// Collects "command.key" for each parameter of either kind and compares complete sets, so a
// parameter that gains the property fails the test just as one that loses it. The two properties
// are independent: connect_server.auth is in both sets, save_server_password.input only in the
// secret one.
TEST(CommandTable, OptionalAndSecretKindsAreWhereThePageSendsThem) {
  std::set<std::string> optional;
  std::set<std::string> secret;
  for (const CommandSpec& command : command_table()) {
    for (const Param& param : command.params) {
      const std::string where = std::string(command.name) + "." + std::string(param.key);
      if (is_optional(param.kind)) optional.insert(where);
      if (is_secret(param.kind)) secret.insert(where);
    }
  }
  EXPECT_EQ(optional, (std::set<std::string>{"connect_server.auth", "connect_server.serverPassword",
                                              "disconnect_server.quit", "add_network.password",
                                              "change_network.password", "set_topic.topic",
                                              "save_proxy_password.id", "delete_proxy_password.id",
                                              "save_client_certificate.keyPath", "set_retention.days",
                                              "load_history.after"}));
  // A new parameter that carries a password or other sign-in data has to be given a secret kind in
  // the table and be added here.
  EXPECT_EQ(secret, (std::set<std::string>{"connect_server.auth", "connect_server.serverPassword",
                                            "add_network.password", "change_network.password",
                                            "save_server_password.input", "save_nickserv_password.input",
                                            "save_sasl_credentials.auth", "save_proxy_password.input"}));
}

// Parsing proves the text is well-formed and has one item per command. The exact fragments after
// that fix the spelling of keys and type names, which parsing alone would not notice.
TEST(CommandTable, ExportsItselfAsJson) {
  const std::string text = command_table_json();
  auto parsed = kivo_core::json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->items.size(), command_table().size());
  // The first 46 characters cover the whole first entry and run into the second. They show that a
  // command without parameters still gets an empty "args" array, and that no white space is
  // written between the parts.
  EXPECT_EQ(text.substr(0, 46), R"([{"name":"about","kind":"sync","args":[]},{"na)");
  // The question mark in "u32?" is how an optional parameter appears in the export; the required
  // one beside it has none.
  EXPECT_NE(text.find(R"({"name":"set_retention","kind":"sync","args":[{"key":"days","type":"u32?"},)"
                      R"({"key":"confirmed","type":"boolean"}]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"name":"save_sasl_credentials","kind":"async","args":[{"key":"id","type":"integer"},)"
                      R"({"key":"auth","type":"SaslInput"}]})"),
            std::string::npos);
}

// Guards against a command that is in the table but was never given code in the program's
// registry.
TEST(CommandTable, EveryCommandHasABody) {
  const Registry registry = program_registry();
  std::set<std::string> missing;
  // Walks positions instead of names because has_body takes the table index. Missing names are
  // gathered first, so one run reports them all rather than stopping at the first.
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    if (!registry.has_body(i)) missing.insert(std::string(command_table()[i].name));
  }
  EXPECT_TRUE(missing.empty()) << "without a body: " << testing::PrintToString(missing);
}

}  // namespace
}  // namespace kivo_desktop
