// The keyboard object: raw bytes from the input descriptor turned into key codes, escape sequences decoded.
#pragma once

#include <cstdint>

// Codes that follow a 0 from GetKey, in the PC keyboard numbering.
enum ExtendedKeyCode : std::uint8_t {
  KeyAltQ = 16,  // Alt+Q, W, E, R, T, Y, U, I, O, P: 16-25, the keyboard's top letter row in order
  KeyAltA = 30,  // Alt+A, S, D, F, G, H, J, K, L: 30-38
  KeyAltZ = 44,  // Alt+Z, X, C, V, B, N, M: 44-50
  KeyF1 = 59,
  KeyF2 = 60,
  KeyF3 = 61,
  KeyF4 = 62,
  KeyF5 = 63,
  KeyF6 = 64,
  KeyF7 = 65,
  KeyF8 = 66,
  KeyF9 = 67,
  KeyF10 = 68,
  KeyHome = 71,
  KeyUp = 72,
  KeyPageUp = 73,
  KeyLeft = 75,
  KeyRight = 77,
  KeyEnd = 79,
  KeyDown = 80,
  KeyPageDown = 81,
  KeyInsert = 82,
  KeyDelete = 83,
  KeyShiftF1 = 84,  // Shift+F1 to Shift+F10: 84-93
  KeyShiftF2 = 85,
  KeyShiftF3 = 86,
  KeyShiftF4 = 87,
  KeyShiftF5 = 88,
  KeyShiftF6 = 89,
  KeyShiftF7 = 90,
  KeyShiftF8 = 91,
  KeyShiftF9 = 92,
  KeyShiftF10 = 93,
  KeyCtrlF1 = 94,  // Ctrl+F1 to Ctrl+F10: 94-103
  KeyCtrlF2 = 95,
  KeyCtrlF3 = 96,
  KeyCtrlF4 = 97,
  KeyCtrlF5 = 98,
  KeyCtrlF6 = 99,
  KeyCtrlF7 = 100,
  KeyCtrlF8 = 101,
  KeyCtrlF9 = 102,
  KeyCtrlF10 = 103,
  KeyAlt1 = 120,  // Alt+1 to Alt+9, then Alt+0: 120-129
  KeyAltMinus = 130,
  KeyAltEquals = 131,
  KeyF11 = 133,
  KeyF12 = 134,
  KeyShiftF11 = 135,
  KeyShiftF12 = 136,
  KeyCtrlF11 = 137,
  KeyCtrlF12 = 138,
};

// Character keys (GetKey's codes other than 0) that the keyboard and the screens act on.
inline constexpr std::uint8_t kKeyCtrlC = 3;
inline constexpr std::uint8_t kKeyBackspace = 8;
inline constexpr std::uint8_t kKeyCtrlL = 12;
inline constexpr std::uint8_t kKeyEnter = 13;
inline constexpr std::uint8_t kKeyCtrlS = 19;
inline constexpr std::uint8_t kKeyEscape = 27;

// How long the rest of a key's sequence may take to arrive before the bytes so far count as typed
// keys (a lone ESC among them). A terminal sends a key's sequence in one write, but a remote link
// can deliver it in parts: a few milliseconds apart on a quiet one, tens of milliseconds on a
// loaded one. Eighty covers that and stays below the tenth of a second at which a person begins
// to notice that ESC takes its time; a link that holds a part back longer (a lost packet waits for
// its resending, a fifth of a second at least) is beyond any wait that keeps ESC usable. Also the
// burst in which a line-mode client sends a line's Enter after its characters.
inline constexpr std::int32_t kSequenceGapMs = 80;

// Bytes from the terminal that GetKey turns into other keys: a carriage return is Enter, and so is
// a line feed, alone or after a carriage return (CR LF from a telnet client gives one Enter, as CR
// NUL does); DEL is Backspace or Delete (see DelAsBackspace).
inline constexpr std::uint8_t kCarriageReturn = kKeyEnter;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kDel = 127;

// Reads its input descriptor only (standard input unless another is given) and never changes
// terminal modes: the screen object puts the terminal into raw mode. Nothing is allocated after
// construction. No operation reports an error: end of input, a failed read and a failed wait only
// clear InputAlive, after which GetKey hands out what is still queued and then returns 0 at once on
// every call.
class TInputLinux {
 public:
  // Both rings empty, mouse fields 0, input alive. Keys are read from inputFd; DelAsBackspace is
  // set when sizeFd (the terminal the screen draws on) reports a nonzero number of rows and columns.
  // Neither descriptor is owned by the object.
  explicit TInputLinux(int inputFd = 0, int sizeFd = 1);
  TInputLinux(const TInputLinux&) = delete;
  TInputLinux& operator=(const TInputLinux&) = delete;
  // Restores nothing; unread input is discarded.
  virtual ~TInputLinux();

  // The next key byte: a character, or 0 announcing an ExtendedKey code on the next call. Waits
  // without limit until a key arrives: input that stands for no key (a sequence the tables do not
  // know, a mouse report other than the wheel, a NUL, the line feed of CR LF) is used up and the
  // wait goes on. 0 at once once input has ended and nothing is queued.
  std::uint8_t GetKey();
  // True when a raw byte can be read now without waiting (a zero-timeout poll when none is in the
  // raw ring). False once input has ended with the raw ring empty.
  bool KeyAvailable();
  // True when a key byte is queued or a raw byte is or becomes available within ms milliseconds
  // (-1: no limit). False on timeout, and once input has ended with nothing left to read.
  bool WaitForKey(std::int32_t ms);

  // The next raw byte; when the raw ring is empty it first makes one read of up to the end of
  // RawBuffer (blocking if nothing is there). 0 when no byte could be had (end of input, an error).
  std::uint8_t ReadRawByte();
  // Queues one key byte; dropped when the queue is full.
  void PushKey(std::uint8_t key);
  // The oldest queued key byte, or 0 when the queue is empty.
  std::uint8_t PopKey();
  // Queues 0 and then the code.
  void PushExtendedKey(std::uint8_t code);
  // Takes an Enter (CR, LF, CR LF, CR NUL) that is the next key, queued, already typed or arriving
  // within ms milliseconds; true when it did. Anything else is left to be read.
  bool TakeEnterIfNext(std::int32_t ms);
  // Ends the input as its end would (InputAlive false): what is queued or unread is dropped, and
  // GetKey returns 0 at once from then on. For a screen that must leave although the input goes on.
  void EndInput();
  // Decodes what follows an ESC just taken from the raw ring and queues the key it stands for: an
  // ExtendedKey, the ESC itself (nothing within kSequenceGapMs, or a second ESC), Enter (for a line feed),
  // or nothing.
  // Waits at most kSequenceGapMs for each byte of a sequence that is not there yet; a sequence cut short
  // by that wait gives no key. A CSI sequence is read to its final byte and an SS3 sequence to its
  // one byte after the O; a byte that cannot belong to a sequence ends it and starts the next key.
  void DecodeEscape();

  std::uint8_t MouseUpX = 0;         // column of the last mouse button release report
  std::uint8_t MouseUpY = 0;         // row of that report
  std::uint8_t MouseButton = 0;      // button code of the last other mouse report
  std::uint8_t MouseX = 0;           // column of that report
  std::uint8_t MouseY = 0;           // row of that report
  std::uint8_t RawBuffer[256] = {};  // bytes read from the input descriptor and not yet decoded
  std::int32_t RawCount = 0;         // unread bytes in RawBuffer
  std::int32_t RawWritePos = 0;      // where the next read stores (0-255)
  std::int32_t RawReadPos = 0;       // next unread byte (0-255)
  std::uint8_t KeyQueue[128] = {};   // decoded key bytes waiting to be delivered; one slot kept free
  std::int32_t QueueWritePos = 0;    // where the next key byte is stored (0-127)
  std::int32_t QueueReadPos = 0;     // next key byte to deliver (0-127)
  bool DelAsBackspace = false;       // byte 127 is delivered as Backspace (8), not as Delete
  bool InputAlive = true;            // the input has not reported its end or an error
  bool AfterCr = false;              // the last byte taken was a carriage return (of Enter)
  int InputFd;                       // where keys are read from; 0 unless the creator gave another
  // When WakeFd (-1: none) becomes readable during a wait for a key without a time limit, OnWake
  // is called, outside any signal handler, and the wait goes on; OnWake must empty WakeFd. The
  // screen uses it to repaint after the program was stopped and continued.
  int WakeFd = -1;
  void (*OnWake)() = nullptr;

 private:
  // Makes sure the raw ring holds a byte, reading the input descriptor if it is empty; false when none
  // could be had, which is how the decoder tells a cut-off sequence from a real byte 0.
  bool FillRawBuffer();
  // Polls the input descriptor for readability for at most ms milliseconds (-1: no limit), retrying when
  // a signal interrupts; a failed poll clears InputAlive and reports false.
  bool PollInput(std::int32_t ms);
  // The next byte of a sequence, waiting at most kSequenceGapMs for it; false when none came in time or
  // input ended.
  bool NextSequenceByte(std::uint8_t& byte);
  // Puts back the byte ReadRawByte has just taken, so that it starts the next key.
  void UnreadRawByte();
  // The rest of a sequence after ESC [, and after ESC O.
  void DecodeCsi();
  void DecodeSs3();
  // Takes the continuation bytes that follow a UTF-8 lead byte (as they come within the sequence
  // wait); a byte that is not one is put back.
  void SkipUtf8Continuation(std::uint8_t lead);
  // Reads and decodes X10 mouse report bytes after ESC [ M; queues Up or Down for the wheel.
  void DecodeMouseReport();
};

// The program's keyboard object type; it adds nothing to the platform class.
class TInput : public TInputLinux {
 public:
  using TInputLinux::TInputLinux;
};
