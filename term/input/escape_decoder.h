// Lookups of the escape-sequence decoder that stand on their own (the decoder is TInputLinux::DecodeEscape).
#pragma once

#include <cstdint>

// The PC keyboard's Alt code for a key that terminals send as ESC and the key (a-z, 0-9, '-',
// '='), e.g. 45 for 'x'; 0 for any other byte.
std::uint8_t AltKeyCode(std::uint8_t ch);
