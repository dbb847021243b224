/*
 * Runs `openssl s_server` as a child process on a loopback port for as long as the object lives.
 * The constructor calls launch() until a child both reports that it listens and takes a
 * connection; stop() ends and reaps it. The child's output goes to files, which are read again
 * from the start at each look. stop() sets pid_ and stdin_ to -1 as it releases them, so it can
 * follow a failed launch and run again from the destructor.
 */
#include "testing/openssl_server.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo_testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The probe is a real connection, so the server sees one client come and go before the test's own.
bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A file that can't be opened reads as empty, which the polling callers take as no output yet.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Matches don't overlap: "aa" is found twice in "aaaa". `what` must not be empty, or the search
// would never move on.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  // Binding to port 0 makes the system pick one, and getsockname writes it back into `address`.
  // The socket is then closed so that the child can bind the port.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

OpensslServer::OpensslServer(const std::filesystem::path& folder, const std::filesystem::path& certificate,
                             const std::filesystem::path& key, const std::vector<std::string>& args) {
  static std::atomic<int> counter{0};
  // The process id and the counter keep file names apart when several processes or servers share a
  // folder.
  const std::string stem = "s_server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  output_path_ = folder / (stem + ".out");
  error_path_ = folder / (stem + ".err");
  // A port taken by someone else between the check and the start makes the server exit: try again.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (launch(certificate, key, args)) return;
  // Only a child that exits early leads to another attempt; other failures throw out of launch()
  // directly. Each attempt truncates the files, so this text comes from the last one.
  throw std::runtime_error("openssl s_server did not start: " + read_file(error_path_));
}

OpensslServer::~OpensslServer() { stop(); }

bool OpensslServer::launch(const std::filesystem::path& certificate, const std::filesystem::path& key,
                           const std::vector<std::string>& args) {
  port_ = free_loopback_port();
  std::vector<std::string> words = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                    "-cert",   certificate.string(), "-key", key.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `words`, which must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int input[2];
  // The write end stays open in stdin_, so the child's input doesn't end while it runs.
  // Close-on-exec keeps that end out of the child, while the copy made on descriptor 0 survives
  // the exec.
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = ::posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  stdin_ = input[1];
  if (spawned != 0) {
    // After a failed spawn pid_ names no child. Clearing it makes stop() close the pipe without
    // signalling anything.
    pid_ = -1;
    stop();
    throw std::runtime_error("cannot run openssl");
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so its id must be forgotten before stop() could
      // signal or wait for it.
      pid_ = -1;
      stop();
      return false;
    }
    // "ACCEPT" shows that this server, not another one that took the port first, listens.
    if (occurrences(read_file(output_path_), "ACCEPT") > 0 && accepts_connections(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  throw std::runtime_error("openssl s_server did not listen in time");
}

void OpensslServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, which would otherwise remain as a zombie; a signal that interrupts
    // the wait just restarts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
}

std::string OpensslServer::output() const { return read_file(output_path_); }

bool OpensslServer::wait_for_output(std::string_view text, int count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Counts from the start of the output, not from this call: to await a second occurrence, pass
    // 2. The look comes before the deadline check, so a zero timeout still checks once.
    if (occurrences(output(), text) >= static_cast<std::size_t>(count)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kivo_testing
