/*
 * Two constant tables give the Unicode value of a byte by index, and the way back searches the
 * same tables, so both directions rest on one set of data. The string conversions chain the
 * single-character steps: a code page 437 string goes byte by byte through ToUnicode and
 * AppendUtf8, a UTF-8 string through DecodeUtf8 and FromUnicode until its end or the first
 * failure. No state is kept between calls; the caller of DecodeUtf8 carries the position.
 */
#include "platform/cp437.h"

#include <array>

namespace cp437 {
namespace {

// Bytes 0x00-0x1F as the PC shows them in a screen cell (0x00 blank, kept as U+0000).
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};

// Kept apart because 0x7F falls between the ranges of the two tables.
constexpr char16_t kHouse = 0x2302;  // 0x7F

// Bytes 0x80-0xFF: accented letters, box drawing, Greek and mathematical signs.
constexpr std::array<char16_t, 128> kHighCharacters = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// U+D800-U+DFFF are the halves of UTF-16 pairs, not characters, so UTF-8 may not hold them.
bool IsSurrogate(char32_t character) { return character >= 0xD800 && character <= 0xDFFF; }

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

char32_t ToUnicode(std::uint8_t byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  // The returns above leave only 0x80-0xFF, so the index stays within 0-127: 0xE1 reads entry
  // 0x61, U+00DF.
  return kHighCharacters[byte - 0x80u];
}

bool FromUnicode(char32_t character, std::uint8_t& byte) {
  if (character < 0x80) {  // ASCII, control characters included
    byte = static_cast<std::uint8_t>(character);
    return true;
  }
  // Starts at 1 because entry 0 is U+0000, which the ASCII branch has already answered. Byte 0x07
  // is thus reached from U+0007 above and from U+2022 here.
  for (std::size_t i = 1; i < kLowGlyphs.size(); ++i) {
    if (kLowGlyphs[i] == character) {
      byte = static_cast<std::uint8_t>(i);
      return true;
    }
  }
  if (character == kHouse) {
    byte = 0x7F;
    return true;
  }
  for (std::size_t i = 0; i < kHighCharacters.size(); ++i) {
    if (kHighCharacters[i] == character) {
      byte = static_cast<std::uint8_t>(0x80 + i);
      return true;
    }
  }
  // byte is left untouched on this path.
  return false;
}

void AppendUtf8(char32_t character, std::string& out) {
  // The replacement character U+FFFD then takes the three-byte branch below and comes out as EF BF
  // BD.
  if (character > kMaxCodePoint || IsSurrogate(character)) character = 0xFFFD;
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    // U+00E9 gives C3 A9: the upper bits are 3, the low six bits 0x29.
    out += static_cast<char>(0xC0 | (character >> 6));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    // U+2588 gives E2 96 88. The tables hold 16-bit values, so text from ToUnicode never needs the
    // four-byte branch.
    out += static_cast<char>(0xE0 | (character >> 12));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (character >> 18));
    out += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

int Utf8Length(std::uint8_t leadByte) {
  if (leadByte < 0x80) return 1;
  if (leadByte >= 0xC2 && leadByte <= 0xDF) return 2;
  if (leadByte >= 0xE0 && leadByte <= 0xEF) return 3;
  if (leadByte >= 0xF0 && leadByte <= 0xF4) return 4;
  return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
}

bool DecodeUtf8(std::string_view text, std::size_t& position, char32_t& character) {
  if (position >= text.size()) return false;
  const auto lead = static_cast<std::uint8_t>(text[position]);
  const int length = Utf8Length(lead);
  // The check above keeps position below the size, so this subtraction cannot wrap.
  if (length == 0 || text.size() - position < static_cast<std::size_t>(length)) return false;
  if (length == 1) {
    character = lead;
    ++position;
    return true;
  }
  // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for a length of 2,
  // 3 or 4.
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(text[position + static_cast<std::size_t>(i)]);
    if (!IsContinuation(byte)) return false;
    value = (value << 6) | (byte & 0x3Fu);
  }
  // Smallest value that needs each length, indexed by length. E0 9F BF decodes to 0x7FF, below
  // 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000, past the maximum.
  constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[static_cast<std::size_t>(length)] || value > kMaxCodePoint ||
      IsSurrogate(value)) {
    return false;
  }
  // The outputs are written only after the last check, so a failure leaves both as they were.
  character = value;
  position += static_cast<std::size_t>(length);
  return true;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  // A lower bound, since a byte becomes one to three UTF-8 bytes; the string grows when glyphs
  // need more.
  out.reserve(text.size());
  for (char c : text) AppendUtf8(ToUnicode(static_cast<std::uint8_t>(c)), out);
  return out;
}

bool Utf8ToCp437(std::string_view text, std::string& out) {
  // Cleared before text is read, so text must not be a view into out. Empty text succeeds with an
  // empty result.
  out.clear();
  std::size_t position = 0;
  while (position < text.size()) {
    char32_t character = 0;
    std::uint8_t byte = 0;
    // A successful decode moves position by at least one byte, so the loop ends.
    if (!DecodeUtf8(text, position, character) || !FromUnicode(character, byte)) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

}  // namespace cp437
