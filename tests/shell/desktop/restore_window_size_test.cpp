#include <gtest/gtest.h>

#include "fake_platform.h"
#include "shell/desktop/restore_window_size.h"

namespace kv {
namespace {

struct RestoreCase {
  const char* name;
  double monitor_w, monitor_h, scale;
  std::optional<platform::PhysicalSize> inner;
  std::optional<platform::LogicalSize> expected;
};

TEST(RestoreWindowSize, Table) {
  const RestoreCase cases[] = {
      // 680 reaches 0.88 of 768: 0.8 of the monitor, within the bounds.
      {"1366x768, 1100x680", 1366, 768, 1, platform::PhysicalSize{1100, 680},
       platform::LogicalSize{1092.8, 614.4}},
      {"1920x1080, 1800x1000", 1920, 1080, 1, platform::PhysicalSize{1800, 1000},
       platform::LogicalSize{1280, 800}},
      {"1920x1080, 1100x680 kept", 1920, 1080, 1, platform::PhysicalSize{1100, 680}, std::nullopt},
      // The minimums win over the margins.
      {"1024x600, 1000x580", 1024, 600, 1, platform::PhysicalSize{1000, 580}, platform::LogicalSize{840, 520}},
      // Physical pixels are divided by the scale on both sides.
      {"3840x2160 at 2, 3600x2000", 3840, 2160, 2, platform::PhysicalSize{3600, 2000},
       platform::LogicalSize{1280, 800}},
      {"3840x2160 at 2, 2200x1360 kept", 3840, 2160, 2, platform::PhysicalSize{2200, 1360}, std::nullopt},
      // An unknown size counts as the whole monitor.
      {"unknown size", 1366, 768, 1, std::nullopt, platform::LogicalSize{1092.8, 614.4}},
      // Only the width reaching 0.9 is enough.
      {"width only", 1600, 900, 1, platform::PhysicalSize{1440, 500}, platform::LogicalSize{1280, 720}},
      // A small monitor: the margin bounds the size, never below the minimum.
      {"900x560", 900, 560, 1, platform::PhysicalSize{900, 560}, platform::LogicalSize{840, 520}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = restored_window_size({{c.monitor_w, c.monitor_h}, c.scale}, c.inner);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_NEAR(got->width, c.expected->width, 1e-9);
      EXPECT_NEAR(got->height, c.expected->height, 1e-9);
    }
  }
}

TEST(RestoreWindowSize, AppliesToTheWindow) {
  platform::WindowSpec desc;
  desc.label = "main";
  testing::FakeWindow w(desc);

  // No monitor: the fallback size, centred.
  w.maximized = true;
  restore_window_size(w);
  EXPECT_FALSE(w.maximized);
  ASSERT_TRUE(w.set_size);
  EXPECT_EQ(w.set_size->width, 1100);
  EXPECT_EQ(w.set_size->height, 680);
  EXPECT_EQ(w.log, (std::vector<std::string>{"unmaximize", "resize", "center"}));

  // A size that does not nearly fill the monitor stays, and nothing moves.
  w.log.clear();
  w.set_size.reset();
  w.monitor = platform::MonitorInfo{{1920, 1080}, 1};
  w.inner = platform::PhysicalSize{1100, 680};
  restore_window_size(w);
  EXPECT_FALSE(w.set_size);
  EXPECT_EQ(w.log, (std::vector<std::string>{"unmaximize"}));
}

}  // namespace
}  // namespace kv
