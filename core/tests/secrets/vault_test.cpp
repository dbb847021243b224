/*
 * Drives CredentialVault against MemorySecrets, a secret service held in memory, and checks what
 * it stores, what it reads back, which calls it makes and how it fails. VaultTest takes four kinds
 * of secret through save, load and delete, often by looping over one table, and watches for
 * erasure as well. AddServerTest puts a real ServerStore on a temporary file beside the service
 * and follows add_server, which works on both. MemorySecrets keeps a list of its calls, so a test
 * that compares the list clears it after its own preparations.
 */
#include "credentials/vault.hpp"
#include "testing/erasure.hpp"
#include "servers/store/database.hpp"
#include "servers/records/new_server.hpp"
#include "testing/memory_secrets.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo_core::credentials {
namespace {

using namespace std::string_literals;
using kivo_testing::MemorySecrets;
using Op = MemorySecrets::Op;
using Call = MemorySecrets::Call;

// The expected calls below spell this name out again, so a change here has to be made there too.
constexpr std::string_view service = "xx.kivo.client";

SecretBuffer secret(std::string_view text) { return SecretBuffer(text); }
// Dereferences the result unchecked, so text must be one that ProxyPassword accepts: 1 to 255
// bytes without a NUL.
ProxyPassword proxy(std::string_view text) { return *ProxyPassword::create(secret(text)); }

class VaultTest : public testing::ErasureTest {
 protected:
  // Declared before vault_, which is built with it and has to notice later changes such as
  // set_unavailable; this order builds it first and destroys it last.
  MemorySecrets secrets_;
  CredentialVault vault_{std::string(service), secrets_};

  // Looks into the service directly and adds nothing to its list of calls, so it can be used
  // between the operations that a test counts.
  std::optional<std::string> stored(std::string_view account) const { return secrets_.value(service, account); }
};

// Each kind of secret: how it is saved, where it lands, its stored value, and how it reads back.
struct Kind {
  const char* what;
  // One signature for all kinds lets the tests loop, although the vault's methods differ in name
  // and arguments.
  std::function<Result<void, CredentialError>(CredentialVault&, std::int64_t)> save;
  std::function<Result<std::string, CredentialError>(CredentialVault&, std::int64_t)> load;
  std::function<Result<void, CredentialError>(CredentialVault&, std::int64_t)> remove;
  std::string account;  // for id 7
  std::string value;
  // For SASL both parts are joined, as in "alice/s3cret", so that swapped parts would show.
  std::string loaded;
};

std::vector<Kind> kinds() {
  // Passes an error on as it is, or copies the text that view picks into a std::string. The copy
  // lets the result outlive loaded, which ends with this call.
  auto text = [](auto loaded, auto view) -> Result<std::string, CredentialError> {
    if (!loaded) return loaded.error();
    return std::string(view(*loaded));
  };
  // The load functions capture text by value, because they are called after kinds has returned.
  return {
      {"server password", [](CredentialVault& v, std::int64_t id) { return v.save_server_password(id, secret("pässword")); },
       [=](CredentialVault& v, std::int64_t id) {
         return text(v.load_server_password(id), [](const ServerPassword& p) { return p.secret(); });
       },
       [](CredentialVault& v, std::int64_t id) { return v.delete_server_password(id); }, "server:7:pass",
       "kivo-pass-1\0pässword"s, "pässword"},
      {"SASL", [](CredentialVault& v, std::int64_t id) { return v.save(id, "alice", secret("s3cret")); },
       [=](CredentialVault& v, std::int64_t id) {
         return text(v.load(id), [](const SaslPlain& s) { return s.username() + "/" + std::string(s.password()); });
       },
       [](CredentialVault& v, std::int64_t id) { return v.remove(id); }, "server:7:sasl",
       "kivo-sasl-1\0alice\0s3cret"s, "alice/s3cret"},
      {"NickServ", [](CredentialVault& v, std::int64_t id) { return v.save_nickserv_password(id, secret("ns pw")); },
       [=](CredentialVault& v, std::int64_t id) {
         // NickServ shares the ServerPassword type with the server password; in the service, the
         // account and the header tell the two apart.
         return text(v.load_nickserv_password(id), [](const ServerPassword& p) { return p.secret(); });
       },
       [](CredentialVault& v, std::int64_t id) { return v.delete_nickserv_password(id); }, "server:7:nickserv",
       "kivo-nickserv-1\0ns pw"s, "ns pw"},
      {"server proxy", [](CredentialVault& v, std::int64_t id) { return v.save_proxy_password(id, proxy("px\npw")); },
       [=](CredentialVault& v, std::int64_t id) {
         return text(v.load_proxy_password(id), [](const ProxyPassword& p) { return p.secret(); });
       },
       [](CredentialVault& v, std::int64_t id) { return v.delete_proxy_password(id); }, "server:7:proxy",
       "kivo-proxy-1\0px\npw"s, "px\npw"},
  };
}

TEST_F(VaultTest, EachKindIsStoredUnderItsAccountWithItsHeaderAndReadsBack) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.what);
    // Starts the list again for each kind, since the comparison below expects exactly three calls.
    secrets_.clear_calls();
    ASSERT_TRUE(kind.save(vault_, 7));
    EXPECT_EQ(stored(kind.account), kind.value);
    auto loaded = kind.load(vault_, 7);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, kind.loaded);
    ASSERT_TRUE(kind.remove(vault_, 7));
    EXPECT_FALSE(stored(kind.account));
    // One secret-service call per operation, all under the same account.
    const std::string a = kind.account;
    EXPECT_EQ(secrets_.calls(), (std::vector<Call>{{Op::set, "xx.kivo.client", a},
                                                   {Op::get, "xx.kivo.client", a},
                                                   {Op::remove, "xx.kivo.client", a}}));
    // Missing: NotFound on loading, success on deleting.
    EXPECT_EQ(kind.load(vault_, 7).error(), CredentialError::NotFound);
    EXPECT_TRUE(kind.remove(vault_, 7));
  }
  EXPECT_TRUE(all_zero());
}

TEST_F(VaultTest, TheProfileWideProxyPasswordUsesItsOwnAccount) {
  // Without an id the account is "proxy", with id 3 it is "server:3:proxy"; deleting the first
  // must leave the second in place.
  ASSERT_TRUE(vault_.save_proxy_password(std::nullopt, proxy("global")));
  ASSERT_TRUE(vault_.save_proxy_password(3, proxy("per server")));
  EXPECT_EQ(stored("proxy"), "kivo-proxy-1\0global"s);
  EXPECT_EQ(stored("server:3:proxy"), "kivo-proxy-1\0per server"s);
  EXPECT_EQ(vault_.load_proxy_password(std::nullopt)->secret(), "global");
  ASSERT_TRUE(vault_.delete_proxy_password(std::nullopt));
  EXPECT_EQ(secrets_.accounts(service), std::vector<std::string>{"server:3:proxy"});
}

TEST_F(VaultTest, AnIdBelowOneIsInvalidBeforeTheServiceIsAsked) {
  // The cast gives the three values one type, which the braced list needs, because INT64_MIN may
  // be a long while the others are long long.
  for (const std::int64_t id : {0LL, -1LL, static_cast<long long>(INT64_MIN)}) {
    SCOPED_TRACE(id);
    for (const Kind& kind : kinds()) {
      SCOPED_TRACE(kind.what);
      EXPECT_EQ(kind.save(vault_, id).error(), CredentialError::Invalid);
      EXPECT_EQ(kind.load(vault_, id).error(), CredentialError::Invalid);
      EXPECT_EQ(kind.remove(vault_, id).error(), CredentialError::Invalid);
    }
  }
  EXPECT_TRUE(secrets_.calls().empty());
  EXPECT_TRUE(all_zero());
}

TEST_F(VaultTest, RefusedSecretsAreInvalidAndNothingIsWritten) {
  // max_nickserv_bytes is 400, as the size below shows: 16 bytes of header and NUL plus 400. A
  // ServerPassword may have up to 504 bytes, so the tighter limit is the vault's own.
  const std::string nickserv_limit(max_nickserv_bytes, 'n');
  EXPECT_TRUE(vault_.save_nickserv_password(1, secret(nickserv_limit)));
  EXPECT_EQ(stored("server:1:nickserv")->size(), 16u + 400u);
  // Drops the call made by the accepted save, so that the check at the end sees only what the
  // refused ones did.
  secrets_.clear_calls();

  // A proxy password has no row because save_proxy_password takes a ProxyPassword, which create
  // has already checked. The 401 bytes would make a valid ServerPassword and are refused for
  // NickServ only.
  const struct {
    const char* what;
    std::function<Result<void, CredentialError>()> save;
  } refused[] = {
      {"NickServ 401 bytes", [&] { return vault_.save_nickserv_password(2, secret(nickserv_limit + "n")); }},
      {"NickServ with LF", [&] { return vault_.save_nickserv_password(2, secret("a\nb")); }},
      {"server password 505 bytes", [&] { return vault_.save_server_password(2, secret(std::string(505, 'p'))); }},
      {"server password empty", [&] { return vault_.save_server_password(2, secret("")); }},
      {"server password with CR", [&] { return vault_.save_server_password(2, secret("a\rb")); }},
      {"SASL without user name", [&] { return vault_.save(2, "", secret("pw")); }},
      {"SASL password with NUL", [&] { return vault_.save(2, "me", secret("p\0w"s)); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.save().error(), CredentialError::Invalid);
  }
  EXPECT_TRUE(secrets_.calls().empty());
  EXPECT_TRUE(all_zero());
}

TEST_F(VaultTest, MalformedStoredValuesLoadAsInvalid) {
  // Loading checks for the header of the kind asked for and then the payload: a value well formed
  // for NickServ is Invalid under the pass account, and the other way round.
  const struct {
    const char* what;
    std::string account;
    std::string value;
  } cases[] = {
      {"pass header without NUL", "server:1:pass", "kivo-pass-1"},
      {"pass shorter than its header", "server:1:pass", "kivo"},
      {"pass under the NickServ header", "server:1:pass", "kivo-nickserv-1\0pw"s},
      {"pass with LF", "server:1:pass", "kivo-pass-1\0a\nb"s},
      {"pass not UTF-8", "server:1:pass", "kivo-pass-1\0\xff"s},
      {"pass empty", "server:1:pass", "kivo-pass-1\0"s},
      {"NickServ under the pass header", "server:1:nickserv", "kivo-pass-1\0pw"s},
      {"SASL without a NUL after the header", "server:1:sasl", "kivo-sasl-1\0alice"s},
      {"SASL password holding a NUL", "server:1:sasl", "kivo-sasl-1\0alice\0p\0w"s},
      {"SASL shorter than its header", "server:1:sasl", "kivo-sasl"},
      {"proxy over 255 bytes", "server:1:proxy", "kivo-proxy-1\0"s + std::string(256, 'x')},
      {"proxy header of another kind", "server:1:proxy", "kivo-pass-1\0pw"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes past the vault, so the account can hold bytes that the vault's own save would not put
    // there.
    secrets_.plant(service, c.account, c.value);
    // The part after the last colon, "nickserv" in "server:1:nickserv", picks the load method to
    // ask.
    const auto kind = c.account.substr(c.account.rfind(':') + 1);
    CredentialError error{};
    if (kind == "pass") error = vault_.load_server_password(1).error();
    if (kind == "nickserv") error = vault_.load_nickserv_password(1).error();
    if (kind == "sasl") error = vault_.load(1).error();
    if (kind == "proxy") error = vault_.load_proxy_password(1).error();
    EXPECT_EQ(error, CredentialError::Invalid);
  }
  // No length check on loading a NickServ password: only the save refuses over 400 bytes.
  secrets_.plant(service, "server:1:nickserv", "kivo-nickserv-1\0"s + std::string(504, 'n'));
  EXPECT_TRUE(vault_.load_nickserv_password(1));
  EXPECT_TRUE(all_zero());
}

TEST_F(VaultTest, AnUnavailableServiceIsReportedAsSuch) {
  // Lets the end of the test show that the failed save and delete for id 1 left an existing value
  // as it was.
  secrets_.plant(service, "server:1:pass", "kivo-pass-1\0pw"s);
  secrets_.set_unavailable(true);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.what);
    EXPECT_EQ(kind.save(vault_, 1).error(), CredentialError::StoreUnavailable);
    EXPECT_EQ(kind.load(vault_, 1).error(), CredentialError::StoreUnavailable);
    EXPECT_EQ(kind.remove(vault_, 1).error(), CredentialError::StoreUnavailable);
  }
  secrets_.set_unavailable(false);
  EXPECT_EQ(stored("server:1:pass"), "kivo-pass-1\0pw"s);
  EXPECT_TRUE(all_zero());
}

TEST(CredentialErrorTest, SentencesAreFixed) {
  EXPECT_EQ(display(CredentialError::NotFound), "No saved credentials were found for this server.");
  EXPECT_EQ(display(CredentialError::StoreUnavailable),
            "The system credential store is unavailable or access was denied.");
  EXPECT_EQ(display(CredentialError::Invalid), "The saved credentials are invalid. Enter them again.");
  EXPECT_EQ(sizeof(CredentialError), 1u);
}

// --- Adding a server ----------------------------------------------------------------------------

class AddServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = servers::ServerStore::open(dir_.path() / "profile.db");
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may use
    // store_ without checking it.
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::make_unique<Guarded<servers::ServerStore>>(std::in_place, std::move(*opened));
  }

  // The id the next server will get: one above every id so far.
  std::int64_t next_id() {
    // Finds the id by adding a server and removing it again. The clean-up is then reported as
    // done, because the probe's id could otherwise stay in pending(), which a later test expects
    // to hold only the id of its own server.
    auto guard = store_->lock();
    auto probe = (*guard)->add(server_);
    auto id = *probe;
    EXPECT_TRUE((*guard)->remove(id, false, true));
    EXPECT_TRUE((*guard)->credential_cleanup_done(id));
    return id + 1;
  }

  // The planted text has no header and would not load; the tests only look at whether the accounts
  // exist.
  void plant_all(std::int64_t id) {
    for (const char* kind : {"pass", "sasl", "nickserv", "proxy"})
      secrets_.plant(service, "server:" + std::to_string(id) + ":" + kind, "left over");
  }

  std::vector<std::int64_t> listed() {
    auto guard = store_->lock();
    std::vector<std::int64_t> ids;
    for (const auto& s : *(*guard)->list()) ids.push_back(s.id);
    return ids;
  }
  std::vector<std::int64_t> pending() {
    auto guard = store_->lock();
    return *(*guard)->pending_credential_cleanup();
  }

  // Declared before store_, so that the store is destroyed before the directory that holds its
  // file.
  kivo_testing::TempDir dir_;
  std::unique_ptr<Guarded<servers::ServerStore>> store_;
  servers::NewServer server_{"Libera", "irc.libera.chat", 6697, "me", true, false};
  MemorySecrets secrets_;
  CredentialVault vault_{std::string(service), secrets_};
};

TEST_F(AddServerTest, ANewServerStartsWithoutTheSecretsLeftUnderItsId) {
  const std::int64_t id = next_id();
  plant_all(id);
  // The following id gets secrets too, to show that only the new server's own accounts are
  // emptied.
  plant_all(id + 1);
  secrets_.clear_calls();
  auto added = vault_.add_server(*store_, server_);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, id);
  const std::string prefix = "server:" + std::to_string(id);
  // The comparison fixes the order of the deletes and allows no get before them: the vault deletes
  // without first asking what is there.
  EXPECT_EQ(secrets_.calls(), (std::vector<Call>{{Op::remove, "xx.kivo.client", prefix + ":pass"},
                                                 {Op::remove, "xx.kivo.client", prefix + ":sasl"},
                                                 {Op::remove, "xx.kivo.client", prefix + ":nickserv"},
                                                 {Op::remove, "xx.kivo.client", prefix + ":proxy"}}));
  EXPECT_EQ(secrets_.accounts(service).size(), 4u);  // only those of the next id remain
  EXPECT_EQ(vault_.load_server_password(id).error(), CredentialError::NotFound);
}

TEST_F(AddServerTest, AnUnreachableServiceDoesNotStopTheAddition) {
  // Each delete fails here, yet the server is kept and no clean-up is pending. In the next test
  // the service answers but a secret that exists cannot be deleted, and there the addition is
  // undone.
  secrets_.set_unavailable(true);
  auto added = vault_.add_server(*store_, server_);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(listed(), std::vector<std::int64_t>{*added});
  EXPECT_TRUE(pending().empty());
}

TEST_F(AddServerTest, ASecretThatCannotBeDeletedUndoesTheAddition) {
  const std::int64_t id = next_id();
  plant_all(id);
  // Fails the second of the four deletes, so the last check can tell whether the vault still goes
  // on to the remaining two.
  secrets_.fail(Op::remove, "server:" + std::to_string(id) + ":sasl");
  auto added = vault_.add_server(*store_, server_);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "The system credential store is unavailable or access was denied.");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(pending(), std::vector<std::int64_t>{id});  // the clean-up retries the deletion
  // The other three were deleted all the same.
  EXPECT_EQ(secrets_.accounts(service), std::vector<std::string>{"server:" + std::to_string(id) + ":sasl"});
}

TEST_F(AddServerTest, AFailedDeleteOfNothingIsNoObstacle) {
  const std::int64_t id = next_id();
  // The delete fails as in the test above, but nothing was planted under this id. What decides is
  // whether a secret is left behind, not the failed call alone.
  secrets_.fail(Op::remove, "server:" + std::to_string(id) + ":pass");
  auto added = vault_.add_server(*store_, server_);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(listed(), std::vector<std::int64_t>{id});
}

TEST_F(AddServerTest, APoisonedStoreTouchesNoSecret) {
  // With the store unusable the vault has to stop before its first delete; the new id, which names
  // the accounts, comes from the store.
  store_->poison_for_test();
  auto added = vault_.add_server(*store_, server_);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "The local profile is unavailable.");
  EXPECT_TRUE(secrets_.calls().empty());
}

TEST_F(AddServerTest, AnInvalidServerIsRefusedByTheStoreAndTouchesNoSecret) {
  // An empty host makes the store refuse the server, so there is no new id whose accounts could be
  // emptied.
  server_.host = "";
  auto added = vault_.add_server(*store_, server_);
  ASSERT_FALSE(added);
  EXPECT_TRUE(secrets_.calls().empty());
  EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace kivo_core::credentials
