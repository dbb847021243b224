/*
 * Runs the commands that save, delete and describe a server's secrets against an in-memory secret
 * service, checking both the answer and the entries left behind. One table describes the four
 * kinds of secret, and several tests walk it so that a rule is checked for all kinds alike. A save
 * passes the argument and TLS rules, then a task that needs the secrets lock and looks the server
 * up again before it writes; a delete works even when that lock is poisoned. Later tests call the
 * tasks directly, to reach the moment between lookup and write, and the last one checks that
 * passwords are erased.
 */
#include "credential_fixture.hpp"

#include "tasks/credential_tasks.hpp"
#include "testing/erasure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using namespace std::string_literals;
using kivo_testing::MemorySecrets;
using Op = MemorySecrets::Op;

// Answers refused input and also a stored value that cannot be read back.
constexpr std::string_view invalid = "The saved credentials are invalid. Enter them again.";
// The service itself returned an error, as opposed to the next sentence.
constexpr std::string_view unavailable = "The system credential store is unavailable or access was denied.";
// Covers both a task that ended by throwing and a poisoned secrets lock; the caller cannot tell
// them apart.
constexpr std::string_view task_failed = "The system credential store is unavailable.";

// One kind of secret as the page saves and deletes it.
struct Secret {
  const char* save;
  const char* argument;  // the secret argument after "id"
  const char* kind;      // the account's last part
  // A header for the kind, then the parts of the secret, separated by NUL bytes.
  std::string value;     // what the secret service holds afterwards
  const char* remove;
  const char* confirmation;
  const char* tls_rule;  // empty: none
};

// The s suffix is needed: without it a literal would end at its first NUL and the expected value
// would be just "kivo-pass-1". The rows also use both accepted shapes of input, an object with a
// password key and a plain array.
const std::vector<Secret> secret_kinds = {
    {"save_server_password", R"("input":{"password":"hunter2"})", "pass", "kivo-pass-1\0hunter2"s,
     "delete_server_password", "Confirm before removing the saved server password.",
     "A server password requires a secure TLS connection."},
    {"save_nickserv_password", R"("input":["hunter2"])", "nickserv", "kivo-nickserv-1\0hunter2"s,
     "delete_nickserv_password", "Confirm before removing the saved NickServ password.",
     "A NickServ password is sent only over a secure TLS connection."},
    {"save_sasl_credentials", R"("auth":{"username":"me","password":"hunter2"})", "sasl",
     "kivo-sasl-1\0me\0hunter2"s, "delete_sasl_credentials", "Confirm before removing saved credentials.",
     "SASL PLAIN requires a secure TLS connection."},
    {"save_proxy_password", R"("input":{"password":"hunter2"})", "proxy", "kivo-proxy-1\0hunter2"s,
     "delete_proxy_password", "Confirm before removing the saved proxy password.", ""},
};

TEST_F(CredentialTest, EachSecretIsSavedAndDeletedUnderItsServer) {
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    EXPECT_EQ(value_of(call(s.save, on(secure_, s.argument))), "null");
    EXPECT_EQ(stored(account(secure_, s.kind)), s.value);

    EXPECT_EQ(error_of(call(s.remove, on(secure_, R"("confirmed":false)"))), s.confirmation);
    // The confirmation is checked before the server is looked up, so an unknown id gets the same
    // sentence as a known one. The entry must still be there after both refusals.
    EXPECT_EQ(error_of(call(s.remove, on(987654, R"("confirmed":false)"))), s.confirmation);
    EXPECT_TRUE(stored(account(secure_, s.kind)));
    EXPECT_EQ(value_of(call(s.remove, on(secure_, R"("confirmed":true)"))), "null");
    EXPECT_FALSE(stored(account(secure_, s.kind)));
    EXPECT_EQ(value_of(call(s.remove, on(secure_, R"("confirmed":true)"))), "null");  // nothing left: fine

    // A save has no confirmation, so here the unknown id is what answers; the delete below gets as
    // far because it is confirmed.
    EXPECT_EQ(error_of(call(s.save, on(987654, s.argument))), "Server not found.");
    EXPECT_EQ(error_of(call(s.remove, on(987654, R"("confirmed":true)"))), "Server not found.");
  }
  EXPECT_TRUE(secrets_->accounts("xx.kivo.client").empty());
}

TEST_F(CredentialTest, WithoutTlsOnlyTheProxyPasswordIsSaved) {
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    const Answer answer = call(s.save, on(plain_, s.argument));
    if (std::string_view(s.tls_rule).empty()) {
      EXPECT_EQ(value_of(answer), "null");
    } else {
      EXPECT_EQ(error_of(answer), s.tls_rule);
      // Whatever the password: the rule comes before any check of it.
      EXPECT_EQ(error_of(call(s.save, on(plain_, R"("input":[""],"auth":["",""])"))), s.tls_rule);
    }
  }
  EXPECT_EQ(secrets_->accounts("xx.kivo.client"), std::vector<std::string>{account(plain_, "proxy")});
  // One call in total, the proxy save: the refused saves never reached the secret service.
  EXPECT_EQ(secrets_->calls().size(), 1u);
}

TEST_F(CredentialTest, RefusedPasswordsAnswerTheirSentenceAndWriteNothing) {
  // These two are one byte past their limits: a server password may have 504 bytes and a NickServ
  // password 400.
  const std::string p505(505, 'p');
  const std::string p401(401, 'p');
  const struct {
    const char* command;
    std::string args;
    std::string_view answer;
  } cases[] = {
      {"save_server_password", R"("input":[")" + p505 + R"("])", invalid},
      {"save_server_password", R"("input":["a\nb"])", invalid},
      {"save_nickserv_password", R"("input":[")" + p401 + R"("])", invalid},
      {"save_sasl_credentials", R"("auth":["","pw"])", invalid},
      {"save_proxy_password", R"("input":[""])", "Enter a proxy password of at most 255 bytes."},
      {"save_proxy_password", R"("input":[")" + std::string(256, 'x') + R"("])",
       "Enter a proxy password of at most 255 bytes."},
  };
  for (const auto& c : cases) {
    // The inner parentheses build a std::string first, because adding " " straight to a const
    // char* would not compile. The trace is cut to 40 characters since some arguments hold
    // hundreds.
    SCOPED_TRACE(c.command + (" " + c.args.substr(0, 40)));
    EXPECT_EQ(error_of(call(c.command, on(secure_, c.args))), c.answer);
  }
  EXPECT_TRUE(secrets_->calls().empty());
  // The edges that pass.
  EXPECT_EQ(value_of(call("save_nickserv_password", on(secure_, R"("input":[")" + std::string(400, 'p') + R"("])"))),
            "null");
  // 255 bytes pass here, where 256 were refused above.
  EXPECT_EQ(value_of(call("save_proxy_password", on(secure_, R"("input":[")" + std::string(255, 'x') + R"("])"))),
            "null");
}

TEST_F(CredentialTest, NothingIsSavedUnderABouncerNetworksOwnId) {
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    // Sign-in for a network uses the bouncer's secrets, so an entry saved under the network's own
    // id would not be read. The save therefore treats that id as no server.
    EXPECT_EQ(error_of(call(s.save, on(network_, s.argument))), "Server not found.");
    // Deleting there is harmless and still answers.
    EXPECT_EQ(value_of(call(s.remove, on(network_, R"("confirmed":true)"))), "null");
  }
  EXPECT_TRUE(secrets_->accounts("xx.kivo.client").empty());
}

TEST_F(CredentialTest, TheProfileWideProxyPasswordNeedsNoServer) {
  // Without an id the account is plain "proxy", with no server part, so the second save below
  // overwrites the first.
  EXPECT_EQ(value_of(call("save_proxy_password", R"({"id":null,"input":["global"]})")), "null");
  EXPECT_EQ(stored("proxy"), "kivo-proxy-1\0global"s);
  EXPECT_EQ(value_of(call("save_proxy_password", R"({"input":["again"]})")), "null");  // a missing id is null too
  EXPECT_EQ(stored("proxy"), "kivo-proxy-1\0again"s);

  // While the profile waits for its upgrade the save needs the store, the delete does not.
  pending_upgrade();
  EXPECT_EQ(error_of(call("save_proxy_password", R"({"id":null,"input":["later"]})")),
            "The local profile needs an upgrade.");
  EXPECT_EQ(stored("proxy"), "kivo-proxy-1\0again"s);
  // With an id the delete has to look the server up in the store and is refused. With null there
  // is nothing to look up, so the entry can go even now.
  EXPECT_EQ(error_of(call("delete_proxy_password", R"({"id":7,"confirmed":true})")),
            "The local profile needs an upgrade.");
  EXPECT_EQ(value_of(call("delete_proxy_password", R"({"id":null,"confirmed":true})")), "null");
  EXPECT_FALSE(stored("proxy"));
  EXPECT_EQ(error_of(call("pending_credential_cleanup")), "The local profile needs an upgrade.");
}

TEST_F(CredentialTest, SavedSignInDescribesTheServerThatSignsIn) {
  // Writes to the service directly, because the save commands would refuse these secrets for
  // plain_ and network_, the very ids whose leftover entries matter here.
  const auto plant = [&](std::int64_t id, std::string_view kind, std::string value) {
    secrets_->plant("xx.kivo.client", account(id, kind), value);
  };
  for (const std::int64_t id : {secure_, plain_, bouncer_, network_}) {
    plant(id, "sasl", "kivo-sasl-1\0me\0pw"s);
    plant(id, "pass", "kivo-pass-1\0pw"s);
  }
  const auto sign_in = [&](std::int64_t id) { return value_of(call("saved_sign_in", on(id))); };

  EXPECT_EQ(sign_in(secure_), R"({"sasl":true,"serverPassword":true,"clientCertificate":false})");
  // From here the record holds just the calls of the next answer. These secrets may not be used
  // without TLS, so a plain server answers false without reading them, although both are planted.
  secrets_->clear_calls();
  EXPECT_EQ(sign_in(plain_), R"({"sasl":false,"serverPassword":false,"clientCertificate":false})");
  EXPECT_TRUE(secrets_->calls().empty());

  // A client certificate path hides saved SASL credentials.
  EXPECT_TRUE(with_db([&](ServerStore& store) {
    return store.set_client_certificate(secure_, "/etc/kivo/me.pem", std::nullopt).has_value();
  }));
  EXPECT_EQ(sign_in(secure_), R"({"sasl":false,"serverPassword":true,"clientCertificate":true})");

  // A network answers for its bouncer: the bouncer's secrets, none of its own.
  ASSERT_TRUE(secrets_->remove("xx.kivo.client", account(bouncer_, "pass")));
  // Drops the remove above from the record, so that the loop below sees just the calls made for
  // the answer.
  secrets_->clear_calls();
  // network_ still has its own planted pass entry, so false for serverPassword proves that the
  // answer came from the bouncer, whose entry was just removed.
  EXPECT_EQ(sign_in(network_), R"({"sasl":true,"serverPassword":false,"clientCertificate":false})");
  // rfind from position 0 that returns 0 is a prefix test. An empty kind gives the part that the
  // bouncer's accounts have in common.
  for (const auto& c : secrets_->calls()) EXPECT_EQ(c.account.rfind(account(bouncer_, ""), 0), 0u) << c;

  EXPECT_EQ(error_of(call("saved_sign_in", on(987654))), "Server not found.");
  // A value that does not read back is an answer of its own, not "not saved".
  plant(secure_, "pass", "garbage");
  // The planted value lacks the kivo-pass-1 header. Answering false instead would hide that an
  // entry exists and has to be entered again.
  EXPECT_EQ(error_of(call("saved_sign_in", on(secure_))), invalid);
  secrets_->set_unavailable(true);
  EXPECT_EQ(error_of(call("saved_sign_in", on(bouncer_))), unavailable);
}

TEST_F(CredentialTest, AnUnavailableServiceIsReportedByEverySecretCommand) {
  secrets_->set_unavailable(true);
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    EXPECT_EQ(error_of(call(s.save, on(secure_, s.argument))), unavailable);
    EXPECT_EQ(error_of(call(s.remove, on(secure_, R"("confirmed":true)"))), unavailable);
  }
}

// A secret service whose calls fail half-way by throwing: the blocking task ends abnormally.
struct ThrowingSecrets : kivo_core::credentials::SecretStore {
  kivo_core::Result<kivo_core::SecretBuffer, kivo_core::credentials::CredentialError> get(std::string_view,
                                                                                          std::string_view) override {
    throw std::runtime_error("bus gone");
  }
  kivo_core::Result<void, kivo_core::credentials::CredentialError> set(std::string_view, std::string_view,
                                                                       std::string_view) override {
    throw std::runtime_error("bus gone");
  }
  kivo_core::Result<void, kivo_core::credentials::CredentialError> remove(std::string_view,
                                                                          std::string_view) override {
    throw std::runtime_error("bus gone");
  }
};

TEST_F(CredentialTest, ATaskThatEndsAbnormallyAnswersAFixedSentence) {
  app().secrets = std::make_shared<ThrowingSecrets>();
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    // The first save throws and poisons the secrets lock, so later saves in this loop may be
    // stopped by the lock and not by the throw. Both give the same sentence; the lines after the
    // loop tell them apart.
    EXPECT_EQ(error_of(call(s.save, on(secure_, s.argument))), task_failed);
    EXPECT_EQ(error_of(call(s.remove, on(secure_, R"("confirmed":true)"))), task_failed);
  }
  EXPECT_EQ(error_of(call("saved_sign_in", on(secure_))), task_failed);
  // The failed save left the secrets lock poisoned: saves stay refused, the process goes on.
  app().secrets = secrets_;
  // The working service is back, so what refuses this save is the lock.
  EXPECT_EQ(error_of(call("save_server_password", on(secure_, R"("input":["pw"])"))), task_failed);
  // The delete does not depend on the poisoned lock, so a saved secret can still be removed after
  // such a failure.
  EXPECT_EQ(value_of(call("delete_server_password", on(secure_, R"("confirmed":true)"))), "null");
}

TEST_F(CredentialTest, APoisonedSecretsLockStopsSavesAndTheCleanUpButNotDeletes) {
  secrets_->plant("xx.kivo.client", account(secure_, "pass"), "kivo-pass-1\0old"s);
  app().profile->secrets_lock()->poison_for_test();
  for (const Secret& s : secret_kinds) {
    SCOPED_TRACE(s.save);
    EXPECT_EQ(error_of(call(s.save, on(secure_, s.argument))), task_failed);
  }
  EXPECT_EQ(value_of(call("delete_server_password", on(secure_, R"("confirmed":true)"))), "null");
  EXPECT_TRUE(secrets_->accounts("xx.kivo.client").empty());
  auto handle = app().profile->store();
  ASSERT_TRUE(handle);
  // The result counts the ids that were not cleaned. The clean-up needs the secrets lock, so with
  // it poisoned both ids fail, even though nothing is stored for them any more.
  EXPECT_EQ(purge_saved_credentials({secure_, plain_}, {{"xx.kivo.client", secrets_}, app().profile->secrets_lock(),
                                                         *handle}),
            2u);
}

// Calls the credential tasks without the dispatcher, so that a test can change the store between
// the point where a command would look the server up and the point where its task runs.
class CredentialTaskTest : public CredentialTest {
 protected:
  // Bundles what a writing task needs: the service name and secret store, the secrets lock and the
  // profile's store. Without an open store it aborts, as ASSERT cannot be used in a function that
  // returns a value.
  SecretWrites writes(std::string service = "xx.kivo.client") {
    auto handle = app().profile->store();
    if (!handle) std::abort();
    return {{std::move(service), secrets_}, app().profile->secrets_lock(), *handle};
  }
  // Removing a server also puts its id on the list of pending clean-ups, which the clean-up test
  // below counts.
  void remove_server(std::int64_t id) {
    with_db([&](ServerStore& store) { return store.remove(id, false, true).has_value(); });
  }
};

TEST_F(CredentialTaskTest, ASaveForAServerRemovedAfterItsLookupFindsItGone) {
  // The command looked the server up; the removal came before the task took the secrets lock.
  remove_server(secure_);
  // The task looks for the server again before it writes. Without that, a secret could be stored
  // for a server that is gone, and the delete command could not reach it, since it refuses an
  // unknown id.
  EXPECT_EQ(save_server_password_task(writes(), secure_, kivo_core::SecretBuffer("pw")).error().text,
            "Server not found.");
  EXPECT_EQ(save_sasl_credentials_task(writes(), secure_, "me", kivo_core::SecretBuffer("pw")).error().text,
            "Server not found.");
  EXPECT_EQ(save_proxy_password_task(writes(), secure_, *kivo_core::ProxyPassword::create(kivo_core::SecretBuffer("pw")))
                .error()
                .text,
            "Server not found.");
  EXPECT_TRUE(secrets_->calls().empty());
  // The profile-wide entry needs no server.
  EXPECT_TRUE(save_proxy_password_task(writes(), std::nullopt,
                                       *kivo_core::ProxyPassword::create(kivo_core::SecretBuffer("pw"))));
}

TEST_F(CredentialTaskTest, AServiceNameThatCannotAddressAnEntryIsInvalid) {
  // The second name needs the s suffix, or it would end at the NUL and be an ordinary valid name.
  for (const std::string& service : {""s, "xx.kivo\0client"s}) {
    EXPECT_EQ(save_server_password_task(writes(service), secure_, kivo_core::SecretBuffer("pw")).error().text, invalid);
    // Deletes and reads return the error value itself, while the save above has already turned it
    // into a sentence.
    EXPECT_EQ(delete_server_password_task({service, secrets_}, secure_).error(),
              kivo_core::credentials::CredentialError::Invalid);
    EXPECT_EQ(saved_secrets({service, secrets_}, secure_).error(), kivo_core::credentials::CredentialError::Invalid);
    // No id can be cleaned under such a name, so the count equals the length of the list.
    EXPECT_EQ(purge_saved_credentials({1, 2, 3}, writes(service)), 3u);
  }
  EXPECT_TRUE(secrets_->calls().empty());
}

TEST_F(CredentialTaskTest, TheCleanUpDeletesAllFourSecretsPerIdAndCountsTheIdsThatFailed) {
  const std::int64_t ids[] = {add({"A", "a.test", 6697, "me", true, false}), add({"B", "b.test", 6697, "me", true, false}),
                              add({"C", "c.test", 6697, "me", true, false})};
  for (const std::int64_t id : ids) {
    remove_server(id);
    for (const char* kind : {"pass", "sasl", "nickserv", "proxy"})
      secrets_->plant("xx.kivo.client", account(id, kind), "left");
  }
  secrets_->fail(Op::remove, account(ids[1], "nickserv"));
  EXPECT_EQ(value_of(call("pending_credential_cleanup")), "3");

  // One failed entry is enough to count an id: B's nickserv delete is made to fail, so the result
  // is 1. A and C leave the pending list, while B stays on it.
  EXPECT_EQ(purge_saved_credentials({ids[0], ids[1], ids[2]}, writes()), 1u);
  EXPECT_EQ(value_of(call("pending_credential_cleanup")), "1");
  EXPECT_EQ(with_db([](ServerStore& store) { return *store.pending_credential_cleanup(); }),
            std::vector<std::int64_t>{ids[1]});
  EXPECT_EQ(secrets_->accounts("xx.kivo.client"), std::vector<std::string>{account(ids[1], "nickserv")});
  // 3 ids with 4 kinds make 12. B's failure did not cut its other deletes short, which is why
  // nickserv is the one entry left.
  EXPECT_EQ(secrets_->calls().size(), 12u);  // four deletes per id, none skipped

  secrets_->clear_calls();
  EXPECT_EQ(purge_saved_credentials({}, writes()), 0u);
  EXPECT_TRUE(secrets_->calls().empty());
}

TEST_F(CredentialTest, PasswordsAreErasedOnEveryPathAndNeverAnswered) {
  const std::string password = "hunter2-unmistakable";
  // The \n in the refused row sits in a raw string, so it reaches the parser as a JSON escape and
  // makes the password invalid only after it has been read.
  const std::vector<std::pair<const char*, std::string>> calls = {
      {"save_server_password", on(secure_, R"("input":{"password":")" + password + R"("})")},    // saved
      {"save_server_password", on(plain_, R"("input":[")" + password + R"("])")},                 // TLS rule
      {"save_server_password", on(987654, R"("input":[")" + password + R"("])")},                 // no server
      {"save_server_password", on(secure_, R"("input":[")" + password + R"(\n"])")},              // refused
      {"save_nickserv_password", on(secure_, R"("input":[")" + password + R"("])")},
      {"save_sasl_credentials", on(secure_, R"("auth":["me",")" + password + R"("])")},
      {"save_sasl_credentials", on(network_, R"("auth":["me",")" + password + R"("])")},         // network id
      {"save_proxy_password", on(secure_, R"("input":[")" + password + R"("])")},
      {"save_proxy_password", on(secure_, R"("input":[")" + password + std::string(255, 'x') + R"("])")},
      {"save_server_password", R"({"id":"x","input":[")" + password + R"("]})"},                   // bad id
  };
  {
    // Started before the first call, so that the passwords handled by the calls are released while
    // it watches.
    kivo_core::testing::ReleaseWatch watch;
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(args);
      const Answer answer = call(command, args);
      const std::string text = answer ? *answer : answer.error().text;
      // Looks for the first part of the password, so a shortened copy in an answer or an error is
      // caught too.
      EXPECT_EQ(text.find("hunter2"), std::string::npos);
    }
    // Two more ways to fail with an acceptable password: first the service refuses the write, then
    // the poisoned lock stops the save.
    secrets_->set_unavailable(true);
    EXPECT_EQ(error_of(call("save_server_password", on(secure_, R"("input":[")" + password + R"("])"))), unavailable);
    app().profile->secrets_lock()->poison_for_test();
    EXPECT_EQ(error_of(call("save_server_password", on(secure_, R"("input":[")" + password + R"("])"))), task_failed);
    // Guards the next check: with nothing recorded as released, all_zero would prove nothing about
    // erasure.
    EXPECT_FALSE(watch.released().empty());
    EXPECT_TRUE(watch.all_zero());
  }
}

}  // namespace
}  // namespace kivo_desktop::testing
