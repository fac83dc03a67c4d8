// Placing a window: 0.4 s after it opens it is made always-on-top and its
// outer frame is centred on the primary screen.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class QQuickWindow;
class QWindow;

namespace tovik::ui {

// The screen and frame measures the centring uses, in physical pixels: the
// primary screen's size, the frame's horizontal and vertical border, the
// padded border and the caption height.
struct ScreenMetrics {
    std::int32_t screen_width = 0;
    std::int32_t screen_height = 0;
    std::int32_t frame_x = 0;
    std::int32_t frame_y = 0;
    std::int32_t padded_border = 0;
    std::int32_t caption = 0;
};

struct FramePosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const FramePosition&) const = default;
};

// Where the outer top-left corner goes for a client area of the given size:
// outer width W + 2 (FX + PB), outer height H + CAP + FY + FX + 2 PB (one
// horizontal and one vertical border), centred with divisions truncated
// toward zero, never negative. None when the screen has no size.
std::optional<FramePosition> centered_frame_position(const ScreenMetrics& screen, std::int32_t client_width,
                                                     std::int32_t client_height);

// The window's primary screen and frame as ScreenMetrics. Without a window
// manager the frame is 0 on every side.
ScreenMetrics primary_screen_metrics(const QWindow& window);

// Centres the window on the primary screen by its outer frame; nothing moves
// when the screen has no size.
void center_window_on_screen(QWindow& window);

inline constexpr std::chrono::milliseconds bring_forward_delay{400};

// After the delay, on the window's own thread: the root property
// `alwaysOnTop` := true, then centring. Bound to the window: nothing happens
// once it is gone.
void bring_forward_after_delay(QQuickWindow& window, std::chrono::milliseconds delay = bring_forward_delay);

}  // namespace tovik::ui
