// What a person may type wrong in the server form: each mistake is told in a sentence and nothing
// is saved.

#include "server_scenario.hpp"

#include <functional>

namespace kivo_scenarios {
namespace {

// The sentence the form shows for the last submit: its own error line, or the browser's note on
// the first field it refused.
constexpr std::string_view told =
    "(() => { const form = document.querySelector('[role=dialog] form');"
    " const line = form?.querySelector('footer [role=alert]');"
    " if (line && K.norm(line.innerText)) return K.norm(line.innerText);"
    " const refused = form && [...form.querySelectorAll('input')].find((i) => !i.validity.valid);"
    " return refused ? refused.validationMessage : ''; })()";

TEST_F(ServerScenario, BadInputInTheServerFormIsToldAndNothingIsSaved) {
  const std::size_t before = server_count(window());
  const ServerFormEntry good{"Mistyped", "irc.example.org", 6697, "typo", true};
  open_servers(page());

  struct Case {
    const char* what;
    std::function<void()> type;
    const char* sentence;  // words the sentence must hold; null: whatever sentence the browser gives
  };
  const auto port = [this](const char* typed) { return [this, typed] { page().fill(role("textbox", "Port"), typed); }; };
  const std::vector<Case> cases = {
      {"port 0", port("0"), nullptr},
      {"port 70000", port("70000"), nullptr},
      {"a port of letters", port("abc"), nullptr},
      {"an empty address", [this] { page().fill(role("textbox", "Address"), ""); }, nullptr},
      {"a WebSocket path without a slash",
       [this] {
         page().click(role("radio", "WebSocket"));
         page().fill(role("textbox", "WebSocket path"), "chat");
       },
       "Enter a WebSocket path starting with /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_new(page(), good);
    c.type();
    page().click(button("Add server").inside(form_footer()));
    const std::string sentence(page().wait_until(std::string("a sentence about ") + c.what, told, told).as_string());
    if (c.sentence != nullptr) {
      EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
    }
    EXPECT_TRUE(page().shows(button("Add server").inside(form_footer()))) << "the form left the new server";
    EXPECT_EQ(server_count(window()), before);
  }

  // A trusted certificate file that cannot be read.
  start_new(page(), good);
  page().type(role("textbox", "Trusted certificate"), "/nonexistent/authority.pem");
  page().click(button("Load").inside(settings()));
  const std::string refused = page().text_of(role("alert").inside(settings()));
  EXPECT_FALSE(refused.empty());
  EXPECT_FALSE(page().shows(button("Stop trusting").inside(settings())));
  EXPECT_EQ(server_count(window()), before);
  close_servers(page());
}

}  // namespace
}  // namespace kivo_scenarios
