#pragma once
// The WebDriver protocol, spoken to WebKitWebDriver over loopback HTTP: one session on the real
// executable, started with "--automation". Everything a scenario does to the page goes through
// here; every call is bounded (the driver's own timeouts plus a socket limit) and a failure is
// thrown as ScenarioFailure with the driver's sentence.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_scenarios {

namespace json = boost::json;

// What a harness step throws when the page did not do what the scenario expected.
struct ScenarioFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A node of the page, as the driver names it.
struct Element {
  std::string id;
};

class WebDriverSession {
 public:
  // Starts WebKitWebDriver on a free loopback port (its environment is this process's) and opens
  // a session that runs `program --automation`. Throws ScenarioFailure when either fails.
  WebDriverSession(const std::string& program, const std::vector<std::string>& args);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  [[nodiscard]] pid_t driver_pid() const { return driver_pid_; }

  void navigate(std::string_view url);
  // Runs `body` as a function body with `args` as `arguments`; answers what it returns (DOM nodes
  // come back as element references).
  json::value execute(std::string_view body, json::array args = {});
  // The same for a body that ends by calling its last argument with the answer.
  json::value execute_async(std::string_view body, json::array args = {});

  void click(const Element& element);
  // Types `text` into the element (WebDriver key codes such as "\ue007" for Enter included).
  void send_keys(const Element& element, std::string_view text);
  // Runs one input-action sequence (keys, pointer, wheel) and releases what it left pressed.
  void perform(json::array sources);

  // The window as a PNG file's bytes.
  std::string screenshot_png();

 private:
  json::value call(std::string_view method, const std::string& path, const json::value* body = nullptr,
                   std::chrono::seconds limit = std::chrono::seconds(60));
  [[nodiscard]] std::string session_path(std::string_view rest) const;

  std::uint16_t port_ = 0;
  pid_t driver_pid_ = -1;
  std::string session_;
};

// The element reference the driver put in a script's answer (or in a list of them).
[[nodiscard]] Element element_of(const json::value& reference);
[[nodiscard]] json::value reference_to(const Element& element);

}  // namespace kivo_scenarios
