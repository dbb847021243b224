/*
 * Runs server programs as child processes for tests, and prepares what they need: run folders,
 * filled-in configuration files and loopback ports. `Daemon::start` forks and executes with all
 * output going to a log file; the wait calls then poll that log or the port, and give up once the
 * child has ended. `running` also reaps the child and stores its wait status, after which the pid
 * is not used again; `stop`, `describe` and the destructor rely on it for that.
 * `start_on_free_port` joins these steps and retries with a new port.
 */
#include "testing/daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kivo_testing {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Lower-case letters are left out, so that ordinary text with two '@' signs is less likely to be
// taken for a placeholder.
bool placeholder_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

User lookup_user(const std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    throw std::runtime_error("no such user: " + name);
  User user{entry.pw_uid, entry.pw_gid, {}};
  int count = 64;
  user.groups.resize(static_cast<std::size_t>(count));
  // A negative answer means the array was too small, and `count` then holds the size needed: with
  // 70 groups the second call gets room for 70.
  if (::getgrouplist(name.c_str(), entry.pw_gid, user.groups.data(), &count) < 0) {
    user.groups.resize(static_cast<std::size_t>(count));
    ::getgrouplist(name.c_str(), entry.pw_gid, user.groups.data(), &count);
  }
  // `count` is now the number found, so unused entries, which would read as group 0, are cut off.
  user.groups.resize(static_cast<std::size_t>(count));
  return user;
}

// Goes on after a partial write and gives up on an error. It calls nothing but `write` on the
// system, so the forked child can use it before exec.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended (wait status " + std::to_string(status) + ")";
}

}  // namespace

// The build names the folder: a compiler cache may rewrite __FILE__ to a path relative to the build.
fs::path template_folder() { return fs::path(KIVO_TESTING_DIR) / "peers"; }

// Replaces each @KEY@ in a single pass: "port @PORT@;" with PORT as 8080 gives "port 8080;".
// Inserted values are not scanned again, so a value may itself contain '@'.
std::string render(std::string_view text, const TemplateValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '@') {
      std::size_t j = i + 1;
      while (j < text.size() && placeholder_char(text[j])) ++j;
      // A key needs at least one character and a closing '@'. Otherwise, as in "a@b", the '@' is
      // copied as it stands and scanning goes on with the next character.
      if (j > i + 1 && j < text.size() && text[j] == '@') {
        const std::string key(text.substr(i + 1, j - i - 1));
        const auto found = values.find(key);
        // A forgotten value stops the test here rather than reaching the daemon as a literal
        // placeholder.
        if (found == values.end()) throw std::runtime_error("unfilled placeholder @" + key + "@");
        out += found->second;
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void render_file(const fs::path& template_file, const fs::path& output, const TemplateValues& values) {
  std::ifstream in(template_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read template " + template_file.string());
  std::ostringstream text;
  text << in.rdbuf();
  const std::string rendered = render(text.str(), values);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << rendered;
  // Flushing brings out a late write error while it can still be thrown; the stream's destructor
  // would swallow it.
  if (!out.flush()) throw std::runtime_error("cannot write " + output.string());
  fs::permissions(output, fs::perms(0644));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file counts as empty, so reading a log never throws for a missing file.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::string> find_program(std::string_view name) {
  auto usable = [](const fs::path& p) {
    std::error_code ignored;
    // Folders can pass the X_OK test too, hence the second condition.
    return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p, ignored);
  };
  if (name.find('/') != std::string_view::npos) {
    if (usable(fs::path(name))) return std::string(name);
    return std::nullopt;
  }
  std::string path_list = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The system folders come last, so PATH wins; an ordinary user's PATH often lacks the sbin
  // folders where daemons are installed.
  path_list += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path_list.size()) {
    // The last entry has no ':' after it; capping at the size makes `start` one past the size
    // next, which ends the loop.
    const std::size_t end = std::min(path_list.find(':', start), path_list.size());
    if (end > start) {
      const fs::path candidate = fs::path(path_list.substr(start, end - start)) / name;
      if (usable(candidate)) return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The sockets all stay open until the last port is known, so the kernel cannot give the same port
// twice. On return the ports are free but not reserved: another process may take one before the
// daemon binds it.
std::vector<std::uint16_t> free_ports(std::size_t count) {
  std::vector<int> sockets;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockets.push_back(fd);
    // Port 0 lets the kernel choose; `getsockname` then reads the choice back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      break;
    ports.push_back(ntohs(address.sin_port));
  }
  for (const int fd : sockets) ::close(fd);
  if (ports.size() != count) throw std::runtime_error("no free loopback ports");
  return ports;
}

// Asks with SIGTERM, looks every 10 ms until `grace` is over, then uses SIGKILL. `pid` must be a
// child not yet reaped, since a reaped number may belong to another process.
int end_process(pid_t pid, std::chrono::milliseconds grace) {
  int status = 0;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return status;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Nothing to block on with a bound: look again shortly.
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no limit; it is repeated only when a
  // signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::uint16_t free_port() {
  try {
    return free_ports(1)[0];
  } catch (const std::runtime_error&) {
    // 0 is never a port the kernel hands out, so it can stand for failure.
    return 0;
  }
}

bool port_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  // Loopback answers a connection at once, accepted or refused.
  const bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

bool running_as_root() { return ::geteuid() == 0; }

RunFolder::RunFolder() {
  // `mkdtemp` writes the final name over the X's, which is why the pattern is a modifiable string.
  std::string pattern = (fs::temp_directory_path() / "kivo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a run folder");
  path_ = pattern;
  // `mkdtemp` creates the folder for its owner alone; a daemon under another user must be able to
  // enter it.
  fs::permissions(path_, fs::perms(0755));
}

RunFolder::~RunFolder() {
  // With an error code `remove_all` reports a failure without throwing, which a destructor must
  // not do.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string RunFolder::file(std::string_view relative) const { return (path_ / relative).string(); }

fs::path RunFolder::folder(const std::string& relative) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p);
  // Applies to the last folder of the path; parents created on the way keep the mode the umask
  // gives.
  fs::permissions(p, fs::perms(0755));
  return p;
}

fs::path RunFolder::write(const std::string& relative, std::string_view contents) const {
  const fs::path p = path_ / relative;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
  fs::permissions(p, fs::perms(0644));
  return p;
}

void RunFolder::hand_to(const std::string& relative, const std::string& user) const {
  // Without root `start` does not change user either, so the files already have the right owner.
  if (!running_as_root()) return;
  const User u = lookup_user(user);
  const fs::path top = path_ / relative;
  auto give = [&](const fs::path& p) {
    // `lchown` changes a symbolic link itself, not the file it points to, which may lie outside
    // the run folder.
    if (::lchown(p.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("cannot hand over " + p.string());
  };
  give(top);
  if (fs::is_directory(top))
    for (const auto& entry : fs::recursive_directory_iterator(top)) give(entry.path());
}

// Returns as soon as the child is forked, before the program is ready. A failed exec is not
// thrown: it shows as exit status 127 and a line in the log, so callers wait for the log or port
// next.
std::unique_ptr<Daemon> Daemon::start(Options options) {
  std::unique_ptr<Daemon> daemon(new Daemon(std::move(options)));
  const Options& o = daemon->options_;
  if (o.argv.empty()) throw std::runtime_error(o.name + ": nothing to run");

  // Everything the child needs is prepared here: between fork and exec only async-signal-safe
  // calls are allowed.
  std::vector<char*> argv;
  // These pointers borrow the strings held in the daemon's own options, which outlive the fork.
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::optional<User> user;
  if (o.user && running_as_root()) user = lookup_user(*o.user);
  const int log = ::open(o.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error(o.name + ": cannot open the log " + o.log.string());
  // The log was created by root; the daemon may need to open it again by name after changing user.
  if (user && ::fchown(log, user->uid, user->gid) != 0) {
    ::close(log);
    throw std::runtime_error(o.name + ": cannot hand the log over");
  }
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string exec_failed = o.name + ": cannot execute " + o.argv[0] + "\n";
  const char* folder = o.folder.empty() ? nullptr : o.folder.c_str();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log);
    if (null >= 0) ::close(null);
    throw std::runtime_error(o.name + ": fork failed");
  }
  if (pid == 0) {
    sigset_t all;
    // The signal mask survives exec. A SIGTERM left blocked would make `stop` wait out its whole
    // grace period before killing.
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    // The test's own sockets and files must not stay open in the daemon.
    ::closefrom(3);
    // This comes before exec, so a relative program path is resolved from the new folder.
    if (folder != nullptr && ::chdir(folder) != 0) _exit(127);
    if (user) {
      // The order matters: once `setuid` has given up root, the process may no longer change its
      // groups.
      if (::setgroups(user->groups.size(), user->groups.data()) != 0 || ::setgid(user->gid) != 0 ||
          ::setuid(user->uid) != 0)
        _exit(127);
    }
    // After any change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before `prctl` took effect, no death signal will come; a changed parent
    // pid shows this.
    if (::getppid() != parent) _exit(0);
    ::execv(argv[0], argv.data());
    // Reached only when `execv` failed; stderr is already the log, so `describe` will show the
    // text.
    write_all(STDERR_FILENO, exec_failed);
    _exit(127);
  }
  ::close(log);
  if (null >= 0) ::close(null);
  daemon->pid_ = pid;
  return daemon;
}

// Makes up to three attempts, each with a new port and new options from `make`. The reports of
// failed attempts add up in `failure`, which is cleared on success; after the last failure
// `daemon` stays null.
Daemon::Started Daemon::start_on_free_port(const std::function<Options(std::uint16_t)>& make, duration limit) {
  Started out;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint16_t port = free_port();
    if (port == 0) {
      out.failure += "no free loopback port\n";
      break;
    }
    Options options = make(port);
    options.port = port;
    auto daemon = start(std::move(options));
    // A daemon that could not bind its port exits at once; wait_for_port checks it is still
    // running after each probe, so that another process on the port is not taken for it.
    if (daemon->wait_for_port(port, limit) && daemon->running()) {
      out.daemon = std::move(daemon);
      out.failure.clear();
      return out;
    }
    // Stopping comes before describing, so the report carries the final status instead of "is
    // running".
    daemon->stop();
    out.failure += daemon->describe() + "\n";
  }
  return out;
}

Daemon::~Daemon() { stop(); }

// `ready` is asked before the child and the deadline are checked, so a limit of zero still gives
// one look, and a text already logged counts even if the daemon has ended.
template <class Ready>
bool Daemon::poll(Ready ready, duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

bool Daemon::wait_for_log(std::string_view needle, duration limit) {
  return poll([&] { return log().find(needle) != std::string::npos; }, limit);
}

bool Daemon::wait_for_port(std::uint16_t port, duration limit) {
  return poll([&] { return running() && port_accepts(port); }, limit);
}

bool Daemon::running() {
  // Once the status is stored the child is reaped and must not be waited for again.
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  // 0 means the child exists and has not changed state.
  return r == 0;
}

void Daemon::stop(duration grace) {
  // Makes repeated calls harmless, such as the destructor after an explicit `stop`, and keeps
  // signals from a pid already reaped.
  if (!running()) return;
  status_ = end_process(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(grace));
}

std::string Daemon::log() const { return read_file(options_.log); }

std::string Daemon::describe() {
  std::string out = options_.name + (options_.port != 0 ? " on port " + std::to_string(options_.port) : "");
  // `running` is called first because it may fill `status_`, which the next branch reads.
  if (running()) out += " is running";
  else if (status_) out += " " + describe_status(*status_);
  std::string text = log();
  constexpr std::size_t keep = 2000;
  // Keeps the end of the log, where the cause of a failure usually stands: of 5000 bytes the first
  // 3000 are dropped.
  if (text.size() > keep) text = "..." + text.substr(text.size() - keep);
  return out + "; its log:\n" + (text.empty() ? std::string("(empty)") : text);
}

}  // namespace kivo_testing
