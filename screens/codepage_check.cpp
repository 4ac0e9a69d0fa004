// The first screen: which of two lines shows a solid block, raw code page 437 or UTF-8.
#include "screens/codepage_check.h"

#include <string>

#include "screens/screen_state.h"
#include "support/cp437.h"
#include "support/strings.h"

namespace {

constexpr std::uint8_t kFullBlock = 219;

}  // namespace

void CodepageCheck() {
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
  Screen->WriteTextLine(std::string("(2) Block: ").append(Cp437ToUtf8(kFullBlock).View()));
  Screen->WriteTextLine("");
  Screen->WriteTextLine("(3) Neither line is showing blocks");
  Screen->WriteTextLine("");
  Screen->WriteText("Enter selection: ");

  for (;;) {
    const std::uint8_t key = Keyboard->GetKey();
    if (key == 0) {
      if (KeyboardInputEnded()) return;  // no answer can come: keep raw code page 437
      (void)Keyboard->GetKey();          // an extended key's code is ignored with it
      continue;
    }
    if (key == '2') {
      Keyboard->DelAsBackspace = true;
      Screen->Utf8Mode = true;
      return;
    }
    if (key == '1' || key == '3') return;
  }
}
