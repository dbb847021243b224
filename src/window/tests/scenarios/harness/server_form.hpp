#pragma once
// The server form (Settings › Servers), filled in as a person does: the fields by their labels,
// the secure-connection switch, a private authority's certificate loaded as trusted, then saved.
// The form must be on the page already (adding or editing).
//
//   fill_server_form(page(), {"Story", "127.0.0.1", port, "reader"});
//   page().click(button("Add server"));

#include "page_driver.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kivo_scenarios {

struct ServerFormEntry {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string nickname;
  bool tls = false;
  // A PEM file whose certificates the server's certificate is checked against besides the
  // system's (loaded with the form's "Load" button).
  std::optional<std::filesystem::path> trusted_root;
  std::string autojoin;  // "#a #b"; left as it is when empty
};

// Fills in the form's fields from `entry`; saving is left to the caller.
void fill_server_form(PageDriver& page, const ServerFormEntry& entry);

}  // namespace kivo_scenarios
