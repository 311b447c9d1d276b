// Code page 437, the PC's character set, and UTF-8: the screen shows its
// cells as Unicode, and host file names hold bytes above 127 as their UTF-8
// form.
//
// Bytes 0x01-0x1F and 0x7F map to the glyphs the PC shows for them in a
// screen cell (smileys, card suits, arrows, the house); 0x00 stays U+0000.
// Back from Unicode both the glyph and the plain control character give the
// byte, so every byte survives the trip there and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cp437 {

// The Unicode character of a code page 437 byte.
char32_t ToUnicode(std::uint8_t byte);
// The byte of a Unicode character; false when code page 437 has none.
bool FromUnicode(char32_t character, std::uint8_t& byte);

// Appends the UTF-8 form of a Unicode character (U+0000-U+10FFFF, no surrogates).
void AppendUtf8(char32_t character, std::string& out);
// Decodes one UTF-8 character at text[position] and moves position past it.
// False (position unchanged) for a malformed, overlong or truncated form.
bool DecodeUtf8(std::string_view text, std::size_t& position, char32_t& character);
// Number of bytes that a UTF-8 form starting with this byte has (1-4), 0
// when it cannot start one.
int Utf8Length(std::uint8_t leadByte);

std::string Cp437ToUtf8(std::string_view text);
// False when the text is not valid UTF-8 or holds a character that code
// page 437 lacks; out then holds the characters before it.
bool Utf8ToCp437(std::string_view text, std::string& out);

}  // namespace cp437
