/*
 * Checks that the headless platform runs tasks posted from another thread on the thread that
 * called run(), still runs tasks queued before quit() takes effect, and returns the quit code. It
 * also checks that windows, trays, and opening URIs or folders are refused while notifications
 * succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/platform/headless_platform.h"

namespace kv::platform {
namespace {

TEST(HeadlessPlatform, RunsPostedTasksOnItsThreadUntilQuit) {
  HeadlessPlatform platform;
  EXPECT_FALSE(platform.has_desktop());
  std::atomic<int> ran{0};
  std::atomic<bool> on_main{false};
  std::promise<void> all_posted;
  // The future is shared so each posted lambda can capture its own copy by value and block on it.
  auto posted = all_posted.get_future().share();
  std::thread worker([&] {
    platform.post([&, posted] {
      ++ran;
      on_main = platform.is_main_thread();
      posted.wait();  // the next two are queued before the loop goes on
    });
    platform.post([&] { platform.quit(3); });
    platform.post([&] { ++ran; });  // queued before the loop ends: still runs
    all_posted.set_value();
  });
  // run() blocks on the test thread, which makes it the thread is_main_thread() reports for the
  // posted tasks.
  int code = platform.run();
  worker.join();
  EXPECT_EQ(code, 3);
  // A count of two shows that the task queued after quit(3) still ran before run() returned.
  EXPECT_EQ(ran.load(), 2);
  EXPECT_TRUE(on_main.load());
}

TEST(HeadlessPlatform, HasNoWindowTrayOrOpener) {
  HeadlessPlatform platform;
  EXPECT_FALSE(platform.create_window(WindowSpec{}).ok());
  EXPECT_EQ(platform.window("main"), nullptr);
  EXPECT_FALSE(platform.create_tray(TraySpec{}).ok());
  EXPECT_FALSE(platform.open_uri("https://example.com/").ok());
  EXPECT_FALSE(platform.open_folder("/tmp").ok());
  EXPECT_TRUE(platform.notify("Título", "Corpo").ok());
}

}  // namespace
}  // namespace kv::platform
