// restore_window_size: leaving the maximized or full-screen state. The
// window is unmaximized; when its restored size nearly fills the monitor
// (at least 0.9 of its width or 0.88 of its height) it is set to 0.8 of the
// monitor, kept within 840..1280 x 520..800 and a margin of 48 x 72, and
// centred. Without a monitor it becomes 1100 x 680, centred.
#pragma once

#include <optional>

#include "shell/platform/platform.h"

namespace kv {

// The new logical size for a window whose restored inner size is `inner`
// (physical pixels; nullopt when unknown, which counts as the whole monitor)
// on `monitor`; nullopt when the size stays as it is.
std::optional<platform::LogicalSize> restored_window_size(
    const platform::MonitorInfo& monitor, const std::optional<platform::PhysicalSize>& inner);

void restore_window_size(platform::Window& window);

}  // namespace kv
