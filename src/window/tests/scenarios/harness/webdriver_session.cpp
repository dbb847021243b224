/*
 * Starts a WebKitWebDriver process, opens one session on it and turns each page action into a JSON
 * request over loopback HTTP. The public methods build a body and a path under the session's id,
 * then hand both to call(), which sends them through http(), checks the answer and returns its
 * "value" member or throws. The port, the process id and the session id are set by the constructor
 * in that order, and the later requests and the destructor rely on them.
 */
#include "webdriver_session.hpp"

#include "testing/daemon.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace kivo_scenarios {
namespace {

using namespace std::chrono_literals;

// The member name that marks a JSON object as a page element. element_of reads it and reference_to
// writes it, so an element returned by one script can be passed as an argument to the next.
constexpr std::string_view element_key = "element-6066-11e4-a52e-4f735466cecf";

// One HTTP/1.1 exchange with the driver; the body of the answer, or nothing when no connection
// could be made. The answer must come within `limit`.
std::optional<std::string> http(std::uint16_t port, std::string_view method, const std::string& path,
                                const std::string& body, std::chrono::seconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A read that receives nothing for this long fails, which ends the read loop below just as the
  // end of the answer does.
  timeval wait{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // "Connection: close" has the driver close the socket after answering, so the read loop can take
  // end of file as the end of the answer and no length needs parsing.
  const std::string request = std::string(method) + " " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string_view rest = request;
  while (!rest.empty()) {
    // send may take only part of the request, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a connection closed by the driver into an error return; without it SIGPIPE could end
    // the whole test process.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // An answer that lacks the blank line after its headers, or is missing altogether, becomes an
  // empty string. That keeps it apart from the nullopt of a failed connection, and call() reports
  // the two differently.
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

std::string decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw ScenarioFailure("the driver's screenshot is not base64");
  // For "QQ==" the decoder reports 3 bytes; the two padding signs take that down to the 1 real
  // byte.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as data.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

}  // namespace

Element element_of(const json::value& reference) {
  if (const auto* object = reference.if_object())
    if (const auto* id = object->if_contains(element_key); id != nullptr && id->is_string())
      return Element{std::string(id->get_string())};
  throw ScenarioFailure("expected a page element, got " + json::serialize(reference));
}

json::value reference_to(const Element& element) { return json::object{{element_key, element.id}}; }

WebDriverSession::WebDriverSession(const std::string& program, const std::vector<std::string>& args) {
  const auto driver = kivo_testing::find_program("WebKitWebDriver");
  if (!driver) throw ScenarioFailure("WebKitWebDriver is not installed");
  port_ = kivo_testing::free_port();
  std::string name = *driver;
  std::string port_flag = "--port=" + std::to_string(port_);
  // posix_spawn wants mutable strings, hence the local copies, which must outlive the call.
  char* argv[] = {name.data(), port_flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&driver_pid_, name.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw ScenarioFailure("WebKitWebDriver could not be started");

  // Ready once it answers its status; it either comes up within seconds or not at all.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  // Any accepted connection ends the wait, even one with an empty answer, since only a failed
  // connect gives nullopt. The waitpid call notices a driver that has already exited, so the loop
  // need not run to its deadline.
  while (!http(port_, "GET", "/status", "", 5s)) {
    if (std::chrono::steady_clock::now() > deadline || waitpid(driver_pid_, nullptr, WNOHANG) == driver_pid_)
      throw ScenarioFailure("WebKitWebDriver did not come up on port " + std::to_string(port_));
    // Nothing to block on until it listens: poll its port briefly.
    std::this_thread::sleep_for(20ms);
  }
  json::array arguments;
  for (const auto& a : args) arguments.emplace_back(a);
  // Boost.JSON reads a braced list as an object when every item is a pair that starts with a
  // string, so the nesting of the braces decides the shape sent.
  const json::value capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", std::move(arguments)}}}}}}}};
  const json::value created = call("POST", "/session", &capabilities);
  // From here on session_path() gives usable paths and the destructor has a session to delete.
  session_ = std::string(created.at("sessionId").as_string());
  // Scripts that wait in the page bound themselves; the driver's limit is only a backstop.
  const json::value timeouts = {{"script", 120000}, {"pageLoad", 30000}, {"implicit", 0}};
  call("POST", session_path("/timeouts"), &timeouts);
}

WebDriverSession::~WebDriverSession() {
  // The session is deleted while the driver still runs to handle it. This uses http() rather than
  // call(), because call() throws on failure and an exception leaving a destructor would end the
  // process.
  if (!session_.empty()) (void)http(port_, "DELETE", "/session/" + session_, "", 20s);
  // A driver whose browser went away may not end on SIGTERM; it must not hold the run.
  if (driver_pid_ > 0) (void)kivo_testing::end_process(driver_pid_, 5s);
}

std::string WebDriverSession::session_path(std::string_view rest) const {
  return "/session/" + session_ + std::string(rest);
}

json::value WebDriverSession::call(std::string_view method, const std::string& path, const json::value* body,
                                   std::chrono::seconds limit) {
  // A POST must carry a JSON object even when it has nothing to say, as in click(), so it sends
  // "{}"; other methods send an empty body.
  const std::string text = body != nullptr ? json::serialize(*body) : (method == "POST" ? "{}" : "");
  const auto answer = http(port_, method, path, text, limit);
  if (!answer) throw ScenarioFailure("WebKitWebDriver is not listening any more");
  if (answer->empty()) throw ScenarioFailure("WebKitWebDriver gave no answer to " + std::string(method) + " " + path);
  boost::system::error_code failed;
  json::value parsed = json::parse(*answer, failed);
  if (failed || !parsed.is_object() || !parsed.as_object().contains("value"))
    throw ScenarioFailure("WebKitWebDriver answered " + std::string(method) + " " + path + " with " + *answer);
  json::value value = parsed.as_object()["value"];
  // http() drops the status line, so a failure is recognised by the "error" member inside "value".
  if (const auto* object = value.if_object(); object != nullptr && object->contains("error"))
    throw ScenarioFailure(std::string(method) + " " + path + " failed: " + json::serialize(object->at("error")) + " " +
                          (object->contains("message") ? json::serialize(object->at("message")) : std::string()));
  return value;
}

void WebDriverSession::navigate(std::string_view url) {
  const json::value body = {{"url", url}};
  call("POST", session_path("/url"), &body);
}

json::value WebDriverSession::execute(std::string_view body, json::array args) {
  const json::value request = {{"script", body}, {"args", std::move(args)}};
  return call("POST", session_path("/execute/sync"), &request);
}

json::value WebDriverSession::execute_async(std::string_view body, json::array args) {
  const json::value request = {{"script", body}, {"args", std::move(args)}};
  // The socket waits 150 s, longer than the 120 s script timeout set in the constructor, so a
  // script that hangs ends with the driver's own error instead of an empty answer.
  return call("POST", session_path("/execute/async"), &request, std::chrono::seconds(150));
}

void WebDriverSession::click(const Element& element) {
  call("POST", session_path("/element/" + element.id + "/click"));
}

void WebDriverSession::send_keys(const Element& element, std::string_view text) {
  const json::value body = {{"text", text}};
  call("POST", session_path("/element/" + element.id + "/value"), &body);
}

void WebDriverSession::perform(json::array sources) {
  const json::value body = {{"actions", std::move(sources)}};
  call("POST", session_path("/actions"), &body);
  // The driver remembers pressed keys and buttons between requests; releasing them keeps one
  // sequence from affecting the next.
  call("DELETE", session_path("/actions"));
}

std::string WebDriverSession::screenshot_png() {
  const json::value picture = call("GET", session_path("/screenshot"), nullptr, std::chrono::seconds(20));
  if (!picture.is_string()) throw ScenarioFailure("the driver's screenshot is not text");
  // The picture arrives as base64 text inside the JSON answer, so it is decoded to raw bytes here.
  return decode_base64(picture.as_string());
}

}  // namespace kivo_scenarios
