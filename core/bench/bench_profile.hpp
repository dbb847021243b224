#pragma once
// A profile with one saved server (id 1, nickname "me") in a temporary folder, for benchmarks.

#include "servers/store/database.hpp"
#include "testing/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo_bench {

using kivo_core::servers::ServerStore;

// Removed with its folder.
class Profile {
 public:
  Profile() {
    auto opened = ServerStore::open(dir_.path() / "profile.db");
    if (!opened) std::abort();
    store_.emplace(std::move(*opened));
    run("INSERT INTO servers (id, name, host, port, nickname, tls, autoconnect) "
        "VALUES (1, 'net', 'irc.example.net', 6697, 'me', 1, 0)");
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  ServerStore& store() { return *store_; }
  [[nodiscard]] std::filesystem::path database() const { return dir_.path() / "profile.db"; }
  void run(std::string_view sql) {
    if (!store_->connection().execute(sql)) std::abort();
  }

 private:
  kivo_testing::TempDir dir_{"kivo-bench-"};
  std::optional<ServerStore> store_;  // closed before the folder goes
};

}  // namespace kivo_bench
