/*
 * Computes and applies a restored size for a window leaving the maximized or full-screen state,
 * working in logical pixels by dividing physical sizes by the monitor scale.
 */
#include "shell/desktop/restore_window_size.h"

#include <algorithm>

namespace kv {

namespace {
constexpr double kFallbackWidth = 1100, kFallbackHeight = 680;
constexpr double kTriggerWidth = 0.9, kTriggerHeight = 0.88, kTarget = 0.8;
constexpr double kMinWidth = 840, kMaxWidth = 1280, kMarginWidth = 48;
constexpr double kMinHeight = 520, kMaxHeight = 800, kMarginHeight = 72;
}  // namespace

std::optional<platform::LogicalSize> restored_window_size(
    const platform::MonitorInfo& monitor, const std::optional<platform::PhysicalSize>& inner) {
  // A zero or negative scale counts as 1.
  const double s = monitor.scale > 0 ? monitor.scale : 1;
  const double W = monitor.size.width / s, H = monitor.size.height / s;
  const double w = inner ? inner->width / s : W;
  const double h = inner ? inner->height / s : H;
  // Example: a 1920x1080 monitor at scale 1 and an 1800x700 window, where 1800 >= 1728 triggers.
  // The result is min(clamp(1536, 840, 1280), 1872) = 1280 wide and min(clamp(864, 520, 800),
  // 1008) = 800 high.
  if (!(w >= kTriggerWidth * W || h >= kTriggerHeight * H)) return std::nullopt;
  platform::LogicalSize size;
  // On a narrow monitor the minimum wins over the margin: a width of 800 gives min(840, max(752,
  // 840)) = 840.
  size.width = std::min(std::clamp(kTarget * W, kMinWidth, kMaxWidth), std::max(W - kMarginWidth, kMinWidth));
  size.height = std::min(std::clamp(kTarget * H, kMinHeight, kMaxHeight),
                         std::max(H - kMarginHeight, kMinHeight));
  return size;
}

void restore_window_size(platform::Window& window) {
  window.unmaximize();
  auto monitor = window.current_monitor();
  // With no monitor, or one reporting an empty size, the fallback size is applied unconditionally.
  if (!monitor || monitor->size.width <= 0 || monitor->size.height <= 0) {
    window.set_inner_size({kFallbackWidth, kFallbackHeight});
    window.center();
    return;
  }
  if (auto size = restored_window_size(*monitor, window.inner_size())) {
    window.set_inner_size(*size);
    window.center();
  }
}

}  // namespace kv
