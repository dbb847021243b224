#include "server_form.hpp"

namespace kivo_scenarios {

void fill_server_form(PageDriver& page, const ServerFormEntry& entry) {
  page.fill(role("textbox", "Name"), entry.name);
  page.fill(role("textbox", "Address"), entry.host);
  page.fill(role("textbox", "Port"), std::to_string(entry.port));
  page.set_checked(role("switch", "Secure connection"), entry.tls);
  if (entry.trusted_root) {
    page.fill(role("textbox", "Trusted certificate"), entry.trusted_root->string());
    page.click(button("Load"));
    // The loaded certificate shows its fingerprint and a way to stop trusting it.
    page.wait_for(button("Stop trusting"));
  }
  page.fill(role("textbox", "Nickname"), entry.nickname);
  if (!entry.autojoin.empty()) page.fill(role("textbox", "Join channels"), entry.autojoin);
}

}  // namespace kivo_scenarios
