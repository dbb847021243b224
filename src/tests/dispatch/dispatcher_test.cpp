#include "app_fixture.hpp"

#include "dispatch/command_table.hpp"
#include "profile/store_access.hpp"
#include "lib/awaitable_fwd.hpp"
#include "tasks/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kivo_desktop::testing {
namespace {

// One row of the decoding table. The name becomes the suffix of the generated test's name, so it
// must be unique in the table and use only letters, digits and underscores.
struct Case {
  std::string name;
  std::string command;
  std::string args;
  std::string error;  // empty: decoding passes
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A body for every command that counts its runs and answers the number of decoded arguments.
struct Counting {
  // Atomic because an asynchronous body raises it on a runtime thread while the test reads it on
  // its own.
  std::atomic<int> runs{0};
  // Registers a body under each name of the command table in the form its kind asks for, so a new
  // command is covered without a change here. The bodies capture this, so the Counting object must
  // outlive every dispatcher that holds the registry.
  Registry registry() {
    Registry r;
    for (const CommandSpec& command : command_table()) {
      if (command.kind == CommandKind::sync) {
        r.sync(command.name, [this](Args& args, App&) {
          ++runs;
          return answer_unsigned(args.size());
        });
      } else {
        // Args come by value here, unlike in the synchronous form: a parameter taken by value is
        // kept in the coroutine frame, while a reference could dangle once the coroutine suspends.
        // The captured this is not in the frame but in the lambda object, which therefore has to
        // live until the coroutine ends.
        r.async(command.name, [this](Args args, App&) -> kivo_core::lib::Awaitable<Answer> {
          ++runs;
          co_return answer_unsigned(args.size());
        });
      }
    }
    return r;
  }
};

// Decoding needs no database: the profile waits for its upgrade.
class Decoding : public AppTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Replaces the base SetUp without calling it, so the application is built once, with an empty
  // store slot.
  void SetUp() override { make_app(std::nullopt); }
};

// Runs one row against bodies that only count. The order of the locals matters: at the end of the
// scope the dispatcher goes first, then the runtime, then the counter that the bodies write to.
TEST_P(Decoding, AnswersTheFirstFailureBeforeTheBodyRuns) {
  const Case& c = GetParam();
  Counting counting;
  Runtime runtime(1, 1);
  app().runtime = &runtime;
  Dispatcher dispatcher(app(), counting.registry());
  const Answer answer = call_with(dispatcher, c.command, c.args);
  if (c.error.empty()) {
    // The streamed text is evaluated only when the check fails, so error() is not read on a
    // successful answer.
    EXPECT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(counting.runs, 1);
  } else {
    EXPECT_EQ(error_of(answer), c.error);
    // Zero runs shows that the refusal came from decoding and not from a body that had already
    // started.
    EXPECT_EQ(counting.runs, 0);
  }
}

// Builds the full refusal sentence; the key `id` and the command `list_buffers` give "invalid args
// `id` for command `list_buffers`: " followed by the description.
std::string invalid(std::string_view key, std::string_view command, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(description);
}

// A missing key is wrapped in the same sentence, so command and key each appear twice: "invalid
// args `id` for command `list_buffers`: command list_buffers missing required key id".
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// The integer rows sit on the edges of their types: 9223372036854775808 is one above the i64
// maximum and is an invalid value, while its negative is the minimum and passes; 4294967295 is the
// u32 maximum and 4294967296 is refused. 7.0 is an invalid type for an i64 although it is whole.
// Text that is no object or cannot be read counts as having no keys, so the first required one is
// reported missing, and a command without parameters accepts it. For set_buffer_closed all three
// values are wrong, yet `id` is named although it comes last in the JSON.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Decoding,
    ::testing::Values(
        // missing, null and absent
        Case{"missing_id", "list_buffers", "{}", missing("id", "list_buffers")},
        Case{"null_id", "list_buffers", R"({"id":null})", invalid("id", "list_buffers", "invalid type: null, expected i64")},
        Case{"not_an_object", "list_buffers", "[7]", missing("id", "list_buffers")},
        Case{"unreadable_text", "list_buffers", "{\"id\":", missing("id", "list_buffers")},
        Case{"missing_target", "send_message", R"({"id":1,"text":"hi"})", missing("target", "send_message")},
        Case{"optional_absent", "disconnect_server", R"({"id":1})", ""},
        Case{"optional_null", "disconnect_server", R"({"id":1,"quit":null})", ""},
        Case{"optional_id_null", "save_proxy_password", R"({"id":null,"input":{"password":"pw"}})", ""},
        Case{"optional_wrong_kind", "disconnect_server", R"({"id":1,"quit":5})",
             invalid("quit", "disconnect_server", "invalid type: integer `5`, expected a string")},
        // integers
        Case{"id_as_string", "delete_archived_server", R"({"id":"7","confirmed":true})",
             invalid("id", "delete_archived_server", "invalid type: string \"7\", expected i64")},
        Case{"id_as_fraction", "list_buffers", R"({"id":7.0})",
             invalid("id", "list_buffers", "invalid type: floating point `7.0`, expected i64")},
        Case{"id_too_large", "list_buffers", R"({"id":9223372036854775808})",
             invalid("id", "list_buffers", "invalid value: integer `9223372036854775808`, expected i64")},
        Case{"id_negative", "list_buffers", R"({"id":-1})", ""},
        Case{"id_smallest", "list_buffers", R"({"id":-9223372036854775808})", ""},
        Case{"subscription_negative", "unsubscribe", R"({"subscription":-1})",
             invalid("subscription", "unsubscribe", "invalid value: integer `-1`, expected u64")},
        Case{"days_null", "set_retention", R"({"days":null,"confirmed":true})", ""},
        Case{"days_largest", "set_retention", R"({"days":4294967295,"confirmed":true})", ""},
        Case{"days_too_large", "set_retention", R"({"days":4294967296,"confirmed":true})",
             invalid("days", "set_retention", "invalid value: integer `4294967296`, expected u32")},
        Case{"days_negative", "set_retention", R"({"days":-1,"confirmed":true})",
             invalid("days", "set_retention", "invalid value: integer `-1`, expected u32")},
        // flags
        Case{"flag_as_one", "set_network_connect", R"({"id":1,"connect":1})",
             invalid("connect", "set_network_connect", "invalid type: integer `1`, expected a boolean")},
        Case{"flag_as_zero", "clear_history", R"({"confirmed":0})",
             invalid("confirmed", "clear_history", "invalid type: integer `0`, expected a boolean")},
        Case{"flag_as_string", "clear_history", R"({"confirmed":"true"})",
             invalid("confirmed", "clear_history", "invalid type: string \"true\", expected a boolean")},
        // texts and lists
        Case{"text_as_number", "load_draft", R"({"id":1,"buffer":5})",
             invalid("buffer", "load_draft", "invalid type: integer `5`, expected a string")},
        Case{"names_not_a_list", "delete_backups", R"({"names":"a","confirmed":true})",
             invalid("names", "delete_backups", "invalid type: string \"a\", expected a sequence")},
        Case{"names_with_a_number", "delete_backups", R"({"names":["a",1],"confirmed":true})",
             invalid("names", "delete_backups", "invalid type: integer `1`, expected a string")},
        Case{"names_empty", "delete_backups", R"({"names":[],"confirmed":false})", ""},
        // order, extra keys
        Case{"first_failure_in_parameter_order", "set_buffer_closed", R"({"closed":1,"buffer":5,"id":"x"})",
             invalid("id", "set_buffer_closed", "invalid type: string \"x\", expected i64")},
        Case{"extra_keys_ignored", "load_history", R"({"id":1,"buffer":"#a","more":[1,2],"Id":"x"})", ""},
        Case{"no_parameters_ignore_anything", "history_settings", "not json at all", ""},
        // secret inputs: both forms, and refusals that never quote the value
        Case{"password_object", "save_server_password", R"({"id":1,"input":{"password":"pw","extra":1}})", ""},
        Case{"password_array", "save_server_password", R"({"id":1,"input":["pw"]})", ""},
        Case{"password_empty_object", "save_server_password", R"({"id":1,"input":{}})",
             invalid("input", "save_server_password", "missing field `password`")},
        Case{"password_twice", "save_server_password", R"({"id":1,"input":{"password":"a","password":"b"}})",
             invalid("input", "save_server_password", "duplicate field `password`")},
        Case{"password_array_too_long", "save_server_password", R"({"id":1,"input":["hunter2","x"]})",
             invalid("input", "save_server_password", "invalid length 2, expected fewer elements in array")},
        Case{"password_array_empty", "save_server_password", R"({"id":1,"input":[]})",
             invalid("input", "save_server_password", "invalid length 0, expected struct PasswordInput with 1 element")},
        Case{"password_bare_string", "save_nickserv_password", R"({"id":1,"input":"hunter2"})",
             invalid("input", "save_nickserv_password", "invalid type: string, expected struct PasswordInput")},
        Case{"password_number", "save_server_password", R"({"id":1,"input":{"password":123456}})",
             invalid("input", "save_server_password", "invalid type: integer, expected a string")},
        Case{"sasl_only_password", "save_sasl_credentials", R"({"id":1,"auth":{"password":"hunter2"}})",
             invalid("auth", "save_sasl_credentials", "missing field `username`")},
        Case{"sasl_only_username", "save_sasl_credentials", R"({"id":1,"auth":{"username":"me"}})",
             invalid("auth", "save_sasl_credentials", "missing field `password`")},
        Case{"sasl_one_element", "save_sasl_credentials", R"({"id":1,"auth":["me"]})",
             invalid("auth", "save_sasl_credentials", "invalid length 1, expected struct SaslInput with 2 elements")},
        Case{"sasl_array", "save_sasl_credentials", R"({"id":1,"auth":["me","hunter2"]})", ""},
        Case{"sasl_username_twice", "save_sasl_credentials",
             R"({"id":1,"auth":{"username":"a","username":"b","password":"p"}})",
             invalid("auth", "save_sasl_credentials", "duplicate field `username`")},
        Case{"connect_optional_secrets_null", "connect_server",
             R"({"id":1,"auth":null,"useSaved":true,"serverPassword":null,"useSavedServerPassword":false,)"
             R"("useClientCertificate":false})",
             ""},
        Case{"connect_secret_wrong_kind", "connect_server",
             R"({"id":1,"auth":"me:hunter2","useSaved":true,"useSavedServerPassword":false,"useClientCertificate":false})",
             invalid("auth", "connect_server", "invalid type: string, expected struct SaslInput")},
        // records keep their own readers
        Case{"typing_state_unknown", "set_typing", R"({"id":1,"target":"#a","state":"typing"})",
             invalid("state", "set_typing", "unknown variant `typing`, expected one of `active`, `paused`, `done`")},
        Case{"record_before_a_later_failure", "add_network", R"({"id":1,"settings":5,"password":7})",
             invalid("settings", "add_network", "invalid type: integer `5`, expected struct NetworkSettings")}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Names must match exactly: "About" differs from the command `about` only in case, and
// "list_bufferz" from `list_buffers` only in its last letter.
TEST_F(AppTest, UnknownNamesGoBackToTheFramework) {
  for (const char* name : {"About", "list_bufferz", "pending_credential_cleanups"}) {
    EXPECT_EQ(error_of(call(name)), "Command " + std::string(name) + " not found");
  }
}

// With an empty registry the names are still known, since they come from the command table and not
// from the registered bodies. Decoding comes first even then: send_message without a target is
// refused for the missing key, and only complete arguments reach the sentence about availability.
TEST_F(AppTest, CommandsWithoutABodyDecodeAndThenSaySo) {
  Dispatcher bare(app(), Registry());
  EXPECT_EQ(error_of(call_with(bare, "list_servers", "{}")), "This command is not yet available.");
  EXPECT_EQ(error_of(call_with(bare, "send_message", R"({"id":1,"target":"#a","text":"hi"})")),
            "This command is not yet available.");
  EXPECT_EQ(error_of(call_with(bare, "send_message", R"({"id":1,"text":"hi"})")), missing("target", "send_message"));
}

// Shows that a coroutine's result comes back as the call's answer, with both the application and
// the decoded arguments at hand in the body.
TEST_F(AppTest, AsynchronousBodiesAnswerFromTheRuntime) {
  Runtime runtime(2, 1);
  app().runtime = &runtime;
  Registry registry;
  registry.async("saved_sign_in", [](Args args, App& app) -> kivo_core::lib::Awaitable<Answer> {
    co_return answer_text(app.info.version + " " + std::to_string(args.integer("id")));
  });
  Dispatcher dispatcher(app(), std::move(registry));
  // The inner quotes belong to the expected value: the answer is JSON text, so the string 1.4.2 42
  // comes back quoted.
  EXPECT_EQ(value_of(call_with(dispatcher, "saved_sign_in", R"({"id":42})")), "\"1.4.2 42\"");
  EXPECT_EQ(error_of(call_with(dispatcher, "saved_sign_in", R"({"id":true})")),
            invalid("id", "saved_sign_in", "invalid type: boolean `true`, expected i64"));
}

// Follows a password with a two-byte character and an embedded zero byte from the JSON escapes to
// the body.
TEST_F(AppTest, SecretsReachTheBodyIntact) {
  Registry registry;
  // Written by the body through a reference and read after call_with has returned the answer, so
  // it has to outlive the call.
  std::string seen;
  registry.sync("update_server", [](Args&, App&) { return answer_null(); });
  Runtime runtime(1, 1);
  app().runtime = &runtime;
  registry.async("save_sasl_credentials", [&seen](Args args, App&) -> kivo_core::lib::Awaitable<Answer> {
    SaslInput auth = args.take_sasl("auth");
    seen = auth.username + "/" + std::string(auth.password.view());
    co_return answer_null();
  });
  Dispatcher dispatcher(app(), std::move(registry));
  EXPECT_EQ(value_of(call_with(dispatcher, "save_sasl_credentials",
                               R"({"id":1,"auth":{"username":"me","password":"p\u00e4ss\u0000w"}})")),
            "null");
  // The length is given because a plain C string would end at the zero byte, after 8 bytes. The 10
  // are "me/" (3), "p" (1), the UTF-8 pair c3 a4 (2), "ss" (2), the zero byte and "w".
  EXPECT_EQ(seen, std::string("me/p\xc3\xa4ss\0w", 10));
}

// An exception thrown while the store is locked becomes an error answer for that call, and later
// calls that need the store get an error of their own instead of data that may be half changed.
// All three bodies are synchronous, so no runtime is set.
TEST_F(AppTest, ABodyThatFailsHalfWayLeavesThePoisonedStoreToTheNextCall) {
  using kivo_core::servers::ServerStore;
  Registry registry;
  registry.sync("clear_mentions", [](Args&, App& app) -> Answer {
    // The return type must be written out: a lambda that only throws would be deduced as returning
    // void, and there would be no result to test below.
    auto cleared = with_store(*app.profile, [](ServerStore&) -> kivo_core::servers::StoreResult<void> {
      throw std::runtime_error("failed while holding the store");
    });
    if (!cleared) return cleared.error();
    return answer_null();
  });
  registry.sync("list_servers", [](Args&, App& app) -> Answer {
    auto servers = with_store(*app.profile, [](ServerStore& store) { return store.list(); });
    if (!servers) return servers.error();
    return answer_unsigned(servers->size());
  });
  registry.sync("profile_needs_upgrade", [](Args&, App& app) -> Answer {
    // Asks only whether the profile holds a store and does not lock it, so the failure under the
    // lock does not show here.
    return answer_bool(!app.profile->store());
  });
  Dispatcher dispatcher(app(), std::move(registry));
  // The baseline before the failure: the store opens and lists its one seeded server.
  EXPECT_EQ(value_of(call_with(dispatcher, "list_servers", "{}")), "1");
  EXPECT_EQ(error_of(call_with(dispatcher, "clear_mentions", "{}")), "The command failed unexpectedly.");
  EXPECT_EQ(error_of(call_with(dispatcher, "list_servers", "{}")), "The local profile is unavailable.");
  // Asked a second time to show that the state lasts and is not used up by the first call that
  // reports it.
  EXPECT_EQ(error_of(call_with(dispatcher, "list_servers", "{}")), "The local profile is unavailable.");
  EXPECT_EQ(value_of(call_with(dispatcher, "profile_needs_upgrade", "{}")), "false");  // the slot is fine
}

}  // namespace
}  // namespace kivo_desktop::testing
