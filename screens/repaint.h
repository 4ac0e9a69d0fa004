// Drawing the showing screen anew from its own state (after a resize, after a stop, for Ctrl-L), and
// the wait while the terminal is too small for the screens.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "term/output/output_linux.h"

// A screen's way of drawing itself from its own state, registered for as long as the object lives
// (screens make one on entry, on the stack, so that layers end in the reverse order of their
// making). A layer covers the whole screen (the screen and all it shows) or a part drawn over the
// layer below it (the field being edited over its form).
class RepaintLayer {
 public:
  enum class Covers { WholeScreen, Part };
  // draw must only draw (never read a key) and must stay callable while the layer lives.
  RepaintLayer(Covers covers, std::function<void()> draw);
  ~RepaintLayer();
  RepaintLayer(const RepaintLayer&) = delete;
  RepaintLayer& operator=(const RepaintLayer&) = delete;

  // Draws the screen anew: the newest layer that covers the whole screen, then every part made
  // after it, oldest first. With no such layer, the output's model is sent again (Screen->Repaint).
  static void RepaintScreen();

 private:
  // Draws `layer` and what it is drawn over.
  static void DrawUpTo(const RepaintLayer* layer);

  Covers covers_;
  std::function<void()> draw_;
  RepaintLayer* below_;
};

// Acts on a pending repaint request (the terminal was resized, or handed back during a stop): once
// no further request has come for a tenth of a second (a burst of resizes gets one repaint),
// measures the terminal again, and while it is smaller than kMinColumns x kMinRows shows a notice
// saying so (TooSmallNotice) and waits for the next resize, dropping every key typed meanwhile but
// the way out; once it is large enough, repaints the screen. The way out (ESC or Ctrl-C) ends the
// keyboard's input, and so does a terminal that hangs up meanwhile: the screens, which then meet the
// end of input, leave as ESC leaves them. Nothing when no request is pending.
void RepaintIfRequested();

// What the notice says how to leave.
inline constexpr std::string_view kWayOutText = "Press ESC to leave.";
// "The installer needs a terminal of at least 80x23; this one is 70x20" for a terminal of 70 x 20.
std::string TooSmallText(const TerminalSize& size);
// The notice of a terminal too small for the screens: TooSmallText with a full stop, then
// kWayOutText on a line of its own, each broken at blanks into lines of at most `width` characters
// (a longer word is cut).
std::vector<std::string> TooSmallNotice(const TerminalSize& size, int width);
