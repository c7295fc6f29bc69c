// The sign-in's forwarding to the remote service runs on the server's remote
// lane: however many sign-ins a slow remote holds, the threads and the
// remote connections stay within the lane's bound, and a forwarding that
// finds no place is dropped and noted in the sync log.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "backoffice/remote_staff_login.h"
#include "backoffice_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

class SignInForwardingTest : public BackofficeApiTest {
 protected:
  // Two remote calls at once, two more waiting.
  ServerOptions server_options() override {
    ServerOptions options;
    options.lane_sizes[Lane::Remote] = LaneSize{2, 2};
    return options;
  }
  std::size_t dropped_notes() {
    std::lock_guard lock(sync->status_mutex);
    std::size_t n = 0;
    for (const auto& entry : sync->status.logs) n += entry.level == "warn" && entry.message == kForwardingDroppedText;
    return n;
  }
};

TEST_F(SignInForwardingTest, ForwardingsHeldByASlowRemoteStayWithinTheRemoteLane) {
  // The remote holds every forwarding longer than the twelve sign-ins take.
  sync->http.request_timeout = 20000ms;
  remote.on("POST", "/api/staff/auth", FakeReply::json(200, nlohmann::json::object()).after(15000ms));
  const std::size_t threads_before = thread_count();
  std::size_t most_threads = threads_before;
  int most_connections = 0;
  for (int i = 0; i < 12; ++i) {
    sign_in_ok(i % 2 == 0 ? "garcom" : "recepcao");
    most_threads = std::max(most_threads, thread_count());
    most_connections = std::max(most_connections, remote.open_connections());
  }
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 2, 5000ms));
  std::this_thread::sleep_for(200ms);
  most_threads = std::max(most_threads, thread_count());
  most_connections = std::max(most_connections, remote.open_connections());
  EXPECT_LE(most_connections, 2) << "forwardings beyond the lane's threads reached the remote";
  // The lane's two threads and the fake remote's two (plus one of slack).
  EXPECT_LE(most_threads, threads_before + 5) << "a thread per forwarding";
  EXPECT_EQ(remote.count("POST", "/api/staff/auth"), 2u);
  EXPECT_EQ(dropped_notes(), 8u) << "two run, two wait for a place, the others are dropped and noted";
  remote.stop();  // the held forwardings end, and the waiting ones find no remote
}

}  // namespace
}  // namespace kv::test
