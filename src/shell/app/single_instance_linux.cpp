// Linux: an abstract-namespace Unix socket. It disappears with the process,
// so no lock file can go stale, and SO_PEERCRED tells the caller's user.
#include "shell/app/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kv {

namespace {

// Cap on the bytes read from one hand-over; anything longer is cut.
constexpr std::size_t kMaxHandOver = 64 * 1024;
// Each poll for a peer's data waits at most this long, on both the sending and the receiving side.
constexpr int kReplyTimeoutMs = 5000;

// 64-bit FNV-1a; it turns the folder path into a fixed 16-hex-digit part of the name, so long
// paths still fit in sun_path.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

sockaddr_un address_for(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: the path starts with a NUL byte.
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  // The name is cut to fit after the leading NUL. len counts only the bytes used, because abstract
  // names are compared over the given length, so padding zeros would become part of the name.
  std::memcpy(addr.sun_path + 1, name.data(), n);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; partial sends
    // carry on from off.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until EOF, the limit or the timeout.
std::string read_until_eof(int fd, std::size_t limit, int timeout_ms) {
  std::string out;
  char buf[4096];
  // The limit is checked before each read, so up to one buffer past it can be kept: with a limit
  // of 16, one recv may still bring 4096 bytes.
  while (out.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // A timeout (r == 0) or a poll error ends the read with whatever has arrived.
    if (r <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // n == 0 is end of stream: the peer shut down its writing side.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

class LinuxSingleInstance final : public SingleInstance {
 public:
  LinuxSingleInstance(int claim_fd, int fd, SecondInstanceCallback cb)
      : claim_fd_(claim_fd), fd_(fd), callback_(std::move(cb)) {
    // When the pipe cannot be made, both ends stay -1 and serve() then polls the listener alone.
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~LinuxSingleInstance() override {
    // The listener stops first, and the claim socket is closed only after that, so the claim lasts
    // as long as the object.
    stop_accepting();
    ::close(claim_fd_);
  }

  void stop_accepting() override {
    // The mutex and the fd_ < 0 check make a second call do nothing.
    std::lock_guard lock(stop_mutex_);
    if (fd_ < 0) return;
    if (stop_pipe_[1] >= 0) {
      char c = 0;
      (void)!::write(stop_pipe_[1], &c, 1);
    }
    ::shutdown(fd_, SHUT_RDWR);
    // The pipe byte and the shutdown wake the thread's poll. fd_ is closed only after the join,
    // because serve() still reads it.
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    if (stop_pipe_[0] >= 0) ::close(stop_pipe_[0]);
    if (stop_pipe_[1] >= 0) ::close(stop_pipe_[1]);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      int r = ::poll(fds, stop_pipe_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      // A readable stop pipe ends the thread.
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) {
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        continue;
      }
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      // SO_PEERCRED gives the connecting process's user; a connection from another user is closed
      // without being read or answered.
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid()) {
        std::string data = read_until_eof(client, kMaxHandOver, kReplyTimeoutMs);
        std::vector<std::string> args;
        std::size_t start = 0;
        // Splits on NUL: "a\0b" gives {"a","b"}, "a\0" gives {"a"}, and empty data gives no
        // arguments.
        while (start < data.size()) {
          auto end = data.find('\0', start);
          if (end == std::string::npos) end = data.size();
          args.push_back(data.substr(start, end - start));
          start = end + 1;
        }
        if (callback_) callback_(args);
        // The reply is sent after the callback returns, so the sender waits for the callback, up
        // to its own timeout.
        write_all(client, "ok\n");
      }
      ::close(client);
    }
  }

  int claim_fd_;
  int fd_;
  std::mutex stop_mutex_;
  int stop_pipe_[2] = {-1, -1};
  SecondInstanceCallback callback_;
  std::thread thread_;
};

// Connects and hands the arguments over; true when an instance answered.
bool hand_over(const sockaddr_un& addr, socklen_t len, const std::vector<std::string>& args, int& err) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return false;
  }
  // Fails when no socket is bound to the abstract name, that is, when no instance is listening.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  std::string data;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Arguments are joined with NUL separators, matching the split in serve().
    if (i) data.push_back('\0');
    data += args[i];
  }
  write_all(fd, data);
  ::shutdown(fd, SHUT_WR);
  (void)read_until_eof(fd, 16, kReplyTimeoutMs);
  ::close(fd);
  // Returns true once the connection is made, whatever became of the write or the reply.
  return true;
}

}  // namespace

std::string single_instance_name(const std::string& identifier, unsigned uid, const std::filesystem::path& data_dir) {
  std::error_code ec;
  // weakly_canonical accepts a folder that does not exist yet; on any error the name falls back to
  // the lexically normalised path.
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(data_dir, ec), ec);
  if (ec) canonical = data_dir.lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(text)));
  // The result is the identifier, then ".instance.", the user id, a dot and 16 hex digits.
  return identifier + ".instance." + std::to_string(uid) + "." + hash;
}

namespace {

// Binds the abstract name; the descriptor, or -1 with errno set.
int bind_name(const sockaddr_un& addr, socklen_t len, bool listening) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Binding an abstract name that a live socket already holds fails with EADDRINUSE; that is how
  // both the claim and the listener keep a second process out. The backlog is 16.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && (!listening || ::listen(fd, 16) == 0))
    return fd;
  // errno is saved across close so the caller sees the error from bind or listen.
  int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const std::string& identifier, const std::filesystem::path& data_dir,
                                            const std::vector<std::string>& args,
                                            SecondInstanceCallback on_second_instance) {
  const std::string name = single_instance_name(identifier, ::geteuid(), data_dir);
  socklen_t len = 0, claim_len = 0;
  const sockaddr_un addr = address_for(name, len);
  // The claim: bound (never listening) for the life of the running instance.
  const sockaddr_un claim_addr = address_for(name + ".claim", claim_len);
  // A running instance answers at once; one that is starting listens within
  // moments; one that is leaving holds its claim for at most a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int err = 0;
    // Tried first in every round, so a running instance gets the arguments before any bind is
    // attempted.
    if (hand_over(addr, len, args, err)) return InstanceClaim{nullptr, true};

    // The claim is taken before the listener. A process that still holds the claim but no longer
    // listens, one that is leaving, therefore makes a new start wait until it exits.
    int claim_fd = bind_name(claim_addr, claim_len, false);
    if (claim_fd >= 0) {
      int fd = bind_name(addr, len, true);
      if (fd >= 0) {
        InstanceClaim claim;
        claim.primary = std::make_unique<LinuxSingleInstance>(claim_fd, fd, std::move(on_second_instance));
        return claim;
      }
      err = errno;
      ::close(claim_fd);
      // Only EADDRINUSE leads to another round; any other error ends the attempt.
      if (err != EADDRINUSE) return Error(std::string("instância única: ") + std::strerror(err));
    } else if (errno != EADDRINUSE) {
      return Error(std::string("instância única: ") + std::strerror(errno));
    }
    // Another instance is starting or leaving right now: try again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached after 20 seconds of rounds, each 50 ms apart, without a hand-over or a claim.
  return Error("instância única: a instância em execução não responde");
}

}  // namespace kv
