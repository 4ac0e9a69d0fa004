// The first screen: which of two lines shows a solid block, raw code page 437 or UTF-8.
#include "screens/codepage_check.h"

#include <string>
#include <string_view>

#include "screens/repaint.h"
#include "screens/screen_state.h"
#include "support/cp437.h"
#include "support/strings.h"

namespace {

constexpr std::uint8_t kFullBlock = 219;

// An 8-bit terminal takes the block's UTF-8 bytes E2 96 88 as a character and two controls: 0x96
// starts a guarded area (SPA), which erasing then leaves alone, and 0x88 sets a tab stop (HTS) where
// the cursor stands after that one character. Right after them: end the guarded area (EPA, in its
// 7-bit form, which a UTF-8 terminal takes too) and clear the tab stop at the cursor (TBC 0). A
// UTF-8 terminal has neither an area nor a stop there, so nothing changes for it.
constexpr std::string_view kUndoEightBitControls = "\x1bW\x1b[0g";

// The question, written from the top-left corner as a stream of lines; the cursor waits after it.
void DrawQuestion() {
  Screen->ClearDisplay();
  Screen->SetAttr(31);
  Screen->WriteTextLine(std::string(" Tavrin BBS Installation > Codepage Evaluation") + std::string(34, ' '));
  Screen->SetAttr(7);
  Screen->WriteTextLine("Which line below shows a solid \"block\" character correctly?");
  Screen->WriteTextLine("");
  // Appended to the label rather than the label prepended: GCC 12 at -O3 (on armhf) takes that insert
  // at the front for an overlapping copy and warns (-Wrestrict).
  Screen->WriteTextLine(std::string("(1) Block: ") + static_cast<char>(kFullBlock));
  // The UTF-8 bytes go out as they are: the output is not in UTF-8 mode yet.
  Screen->WriteText(std::string("(2) Block: ").append(Cp437ToUtf8(kFullBlock).View()));
  Screen->QueueText(kUndoEightBitControls);
  Screen->WriteTextLine("");
  Screen->WriteTextLine("");
  Screen->WriteTextLine("(3) Neither line is showing blocks");
  Screen->WriteTextLine("");
  Screen->WriteText("Enter selection: ");
}

}  // namespace

void CodepageCheck() {
  DrawQuestion();
  const RepaintLayer layer(RepaintLayer::Covers::WholeScreen, DrawQuestion);
  for (;;) {
    const std::uint8_t key = NextKey();
    if (key == 0) {
      if (KeyboardInputEnded()) return;  // no answer can come: keep raw code page 437
      (void)NextKey();                   // an extended key's code is ignored with it
      continue;
    }
    if (key != '1' && key != '2' && key != '3') continue;
    // A line-mode client sends the answer with its Enter: that Enter belongs to the answer, not to
    // the menu after it.
    (void)Keyboard->TakeEnterIfNext(kSequenceGapMs);
    if (key == '2') {
      Keyboard->DelAsBackspace = true;
      Screen->Utf8Mode = true;
    }
    return;
  }
}
