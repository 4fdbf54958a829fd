// The fixed facts both windows share, whichever toolkit draws them, so that
// the Qt window and the Win32 window cannot drift apart: the size of the
// client area and of the font its layout is drawn for, the tooltips' and the
// progress box's timings, and the texts both draw themselves (a window's own
// layout and captions stay in its layout file: the .ui file, the resource
// script). Sizes are pixels at 96 pixels per inch, which a window scales for
// its monitor; texts are UTF-8.
#pragma once

namespace orvella::window {

/// The client area below the menu bar: fixed, the window cannot be resized.
inline constexpr int kClientWidth = 418;
inline constexpr int kClientHeight = 160;
/// The file-name label's width while it shows no name; with one, it grows to its text.
inline constexpr int kEmptyLabelWidth = 5;
/// The text height every size of the layout is drawn for.
inline constexpr int kFontPixelHeight = 15;

/// A button's tooltip shows once the pointer has rested on it this long, and hides again after the other.
inline constexpr int kHintShowDelayMs = 500;
inline constexpr int kHintShowTimeMs = 2500;

/// Long work shows its progress box once it has run this long; work that ends sooner shows none.
inline constexpr int kProgressShowAfterMs = 500;
/// The progress bar's whole length; a fraction of the work maps onto it.
inline constexpr int kProgressSteps = 1000;

/// The three answers to the question about coordinates a save would not move.
inline constexpr const char *kMoveEveryText = "すべて移動して保存";
inline constexpr const char *kSaveAsItIsText = "このまま保存";
inline constexpr const char *kCancelText = "キャンセル";

} // namespace orvella::window
