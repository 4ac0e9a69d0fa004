// The header screen's art as a crunched screen image (made from screens/header_art.txt at build time).
#pragma once

// 80 columns wide, rows 1-25: the logo, the notice on row 23 and the frame line on row 25.
extern const unsigned char HeaderImage[];
extern const int HeaderImageLength;
