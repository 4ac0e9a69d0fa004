// The first screen: which of two lines shows a solid block, raw code page 437 or UTF-8.
#pragma once

// Asks the operator; on answer 2 every later byte goes out UTF-8 encoded and the terminal's DEL
// byte acts as Backspace. Answers 1 and 3 (and the end of keyboard input) change nothing. An Enter
// sent with the answer (in the same burst) is taken with it.
void CodepageCheck();
