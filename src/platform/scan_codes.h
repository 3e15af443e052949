#pragma once

#include <array>

// The PC's scan codes, which the game reads as code 0 and the scan code: the terminal and the
// window give the game the same codes for the same keys.
namespace krv::host {

// The codes of a key plain and with Shift, Ctrl or Alt held; where several are held, Alt goes
// before Ctrl and Ctrl before Shift. 0 where the PC gives the combination no code.
struct ScanCodes {
  int plain, shift, ctrl, alt;
};

// The cursor block. The keypad gives the same with Num Lock off, but nothing with Alt: there
// Alt and the digits type a character by its code.
struct CursorBlockScanCodes {
  ScanCodes up, down, left, right, home, end, pageUp, pageDown, insert, del;
};
inline constexpr CursorBlockScanCodes kCursorBlock = {
    .up = {72, 72, 141, 152},
    .down = {80, 80, 145, 160},
    .left = {75, 75, 115, 155},
    .right = {77, 77, 116, 157},
    .home = {71, 71, 119, 151},
    .end = {79, 79, 117, 159},
    .pageUp = {73, 73, 132, 153},
    .pageDown = {81, 81, 118, 161},
    .insert = {82, 82, 146, 162},
    .del = {83, 83, 147, 163},
};

// The keypad's 5 with Num Lock off, which has a code though it moves nothing.
inline constexpr int kKeypadCentreScanCode = 76;

// Shift+Tab; Alt+Tab has its own code too, Ctrl+Tab none here.
inline constexpr ScanCodes kTabScanCodes = {0, 15, 0, 165};

// F1 to F12.
inline constexpr std::array<ScanCodes, 12> kFunctionKeyScanCodes = {{
    {59, 84, 94, 104},
    {60, 85, 95, 105},
    {61, 86, 96, 106},
    {62, 87, 97, 107},
    {63, 88, 98, 108},
    {64, 89, 99, 109},
    {65, 90, 100, 110},
    {66, 91, 101, 111},
    {67, 92, 102, 112},
    {68, 93, 103, 113},
    {133, 135, 137, 139},
    {134, 136, 138, 140},
}};

// The letter keys, a to z, as Alt combinations report them.
inline constexpr std::array<int, 26> kLetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a to m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n to z
};

// Alt with a key of the digit row, '1' to '9' and '0' (120 to 129, whether Shift is held or
// not).
constexpr int altDigitScanCode(char digit) {
  return digit == '0' ? 129 : 120 + (digit - '1');
}

// What a typed character the PC's code page lacks reads as: it is still a key press, and
// "press any key" must end on it. Like a console that converts its input to a code page,
// the game gets a question mark, which no screen of the game gives a meaning.
inline constexpr char kUnshownCharacter = '?';

}  // namespace krv::host
