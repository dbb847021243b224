// A WebDriver session drives the real executable: WebKitWebDriver starts it with
// "--automation", finds the root component and calls the program through the bridge.

#include "harness.hpp"

#include "base/json_reader.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace kivo_window_testing {
namespace {

namespace json = kivo_core::json;

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// One HTTP/1.1 exchange with the driver on 127.0.0.1; the body of the answer, or none when
// nothing listens yet.
std::optional<std::string> http(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A driver whose browser never comes up must fail the test, not hang it; a loaded machine
  // may take long over a picture of the window.
  timeval limit{90, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* current = &value;
  for (const auto key : keys) {
    if (current == nullptr || !current->is_object()) return nullptr;
    current = current->find(key);
  }
  return current;
}

class Driver {
 public:
  Driver() : port_(free_port()) {
    std::string program = "WebKitWebDriver";
    std::string port_flag = "--port=" + std::to_string(port_);
    char* argv[] = {program.data(), port_flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    started_ = posix_spawnp(&pid_, "WebKitWebDriver", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Driver() {
    if (started_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] int port() const { return port_; }

  // Asks until the driver answers its status: its readiness.
  bool wait_ready() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      if (auto status = http(port_, "GET", "/status"); status && !status->empty()) return true;
      int child = 0;
      if (waitpid(pid_, &child, WNOHANG) == pid_) {
        started_ = false;
        return false;
      }
      // Not listening yet: block briefly on the driver process itself rather than spin.
      struct timespec pause{0, 20'000'000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// Leaves `name` out of the environment of what this process starts while it lives.
class WithoutVariable {
 public:
  explicit WithoutVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
    unsetenv(name);
  }
  ~WithoutVariable() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
  }
  WithoutVariable(const WithoutVariable&) = delete;
  WithoutVariable& operator=(const WithoutVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(WebDriver, DrivesThePageOfTheRealExecutable) {
  // This process keeps GL out of itself as the program does; the program under automation keeps
  // its GL, and must not inherit this process's choice through the driver.
  const WithoutVariable gl("GDK_GL");
  Driver driver;
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver could not be started";
  ASSERT_TRUE(driver.wait_ready());
  setenv("XDG_DATA_HOME", (private_home() + "/child-webdriver").c_str(), 1);

  const std::string capabilities = std::string("{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"") +
                                   KIVO_EXECUTABLE + "\",\"args\":[\"--automation\"]}}}}";
  auto created = json::parse(http(driver.port(), "POST", "/session", capabilities).value_or(""));
  ASSERT_TRUE(created);
  const json::Value* session = at(*created, {"value", "sessionId"});
  ASSERT_TRUE(session != nullptr && session->is_string()) << http(driver.port(), "GET", "/status").value_or("");
  const std::string base = "/session/" + session->string;

  ASSERT_TRUE(http(driver.port(), "POST", base + "/url", "{\"url\":\"kivo://localhost/index.html\"}"));
  auto found = json::parse(
      http(driver.port(), "POST", base + "/element", "{\"using\":\"css selector\",\"value\":\"#app\"}").value_or(""));
  ASSERT_TRUE(found);
  const json::Value* element = at(*found, {"value"});
  ASSERT_TRUE(element != nullptr && element->is_object() && !element->members.empty());

  // The root component shows the product, set in the page's own typeface (the fonts load under
  // the policy), and the bridge answers `about`.
  auto called = json::parse(
      http(driver.port(), "POST", base + "/execute/async",
           "{\"script\":\"const done = arguments[arguments.length - 1]; (async () => {"
           " for (let i = 0; i < 500 && !document.querySelector('#kivo-root h1'); i++)"
           "   await new Promise((r) => setTimeout(r, 10));"
           " await document.fonts.ready;"
           " const about = await window.__kivo.invoke('about');"
           " return [document.querySelector('#kivo-root h1').textContent,"
           "   about.version + ' ' + about.platform + ' ' + about.arch, document.fonts.check('16px \\\"JetBrains Mono\\\"')];"
           " })().then(done, (e) => done('failed ' + e));\",\"args\":[]}")
          .value_or(""));
  ASSERT_TRUE(called);
  const json::Value* shown = at(*called, {"value"});
  ASSERT_TRUE(shown != nullptr && shown->is_array() && shown->items.size() == 3) << (shown && shown->is_string() ? shown->string : "");
  EXPECT_EQ(shown->items[0].string, "kivo");
  EXPECT_EQ(shown->items[1].string, "2.0.0 linux x86_64");
  EXPECT_TRUE(shown->items[2].boolean);

  // A picture of the window: a PNG.
  auto picture = json::parse(http(driver.port(), "GET", base + "/screenshot").value_or(""));
  ASSERT_TRUE(picture);
  const json::Value* png = at(*picture, {"value"});
  ASSERT_TRUE(png != nullptr && png->is_string());
  EXPECT_EQ(png->string.substr(0, 11), "iVBORw0KGgo");
  EXPECT_GT(png->string.size(), 2000U);

  // The reload keys leave the page as it was: a value set in it survives F5 and Ctrl+R. The
  // script waits a moment after the keys, so a reload would have ended it with an error.
  auto set = json::parse(http(driver.port(), "POST", base + "/execute/sync",
                              "{\"script\":\"window.kept = 'yes'; return window.kept;\",\"args\":[]}")
                             .value_or(""));
  ASSERT_TRUE(set);
  ASSERT_TRUE(at(*set, {"value"}) != nullptr && at(*set, {"value"})->string == "yes");
  ASSERT_TRUE(http(driver.port(), "POST", base + "/actions",
                   "{\"actions\":[{\"type\":\"key\",\"id\":\"keyboard\",\"actions\":["
                   "{\"type\":\"keyDown\",\"value\":\"\\uE035\"},{\"type\":\"keyUp\",\"value\":\"\\uE035\"},"
                   "{\"type\":\"keyDown\",\"value\":\"\\uE009\"},{\"type\":\"keyDown\",\"value\":\"r\"},"
                   "{\"type\":\"keyUp\",\"value\":\"r\"},{\"type\":\"keyUp\",\"value\":\"\\uE009\"}]}]}"));
  auto after = json::parse(
      http(driver.port(), "POST", base + "/execute/async",
           "{\"script\":\"const done = arguments[arguments.length - 1];"
           " setTimeout(() => done([window.kept === 'yes', performance.getEntriesByType('navigation')[0].type,"
           " ['#kivo-root h1', '[data-top-bar]'].map((s) => getComputedStyle(document.querySelector(s)).webkitUserSelect)]), 1000);\","
           "\"args\":[]}")
          .value_or(""));
  ASSERT_TRUE(after);
  const json::Value* kept = at(*after, {"value"});
  ASSERT_TRUE(kept != nullptr && kept->is_array() && kept->items.size() == 3) << (kept && kept->is_string() ? kept->string : "");
  EXPECT_TRUE(kept->items[0].boolean);
  EXPECT_EQ(kept->items[1].string, "navigate");
  // The page's chrome is not text to select.
  ASSERT_TRUE(kept->items[2].is_array() && kept->items[2].items.size() == 2);
  EXPECT_EQ(kept->items[2].items[0].string, "none");
  EXPECT_EQ(kept->items[2].items[1].string, "none");

  EXPECT_TRUE(http(driver.port(), "DELETE", base));
}

}  // namespace
}  // namespace kivo_window_testing
