// libFuzzer target for the code page 437 conversions. The input, as code
// page 437 bytes, must come back unchanged from UTF-8; as UTF-8, it must be
// taken exactly when it is well formed (by the table of well-formed byte
// sequences, written here apart from the decoder) and holds only
// characters of the code page, each character decoded must be written back
// as the same bytes, and what it converts to must convert back to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common/require.h"
#include "platform/cp437.h"

namespace {

using fuzz_checks::Require;

constexpr std::size_t kLargestInput = 4096;

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is none.
std::size_t WellFormedLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  auto in = [](std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; };
  const std::size_t left = text.size() - at;
  const std::uint8_t b0 = byte(0);
  if (b0 <= 0x7F) return 1;
  if (in(b0, 0xC2, 0xDF)) return left >= 2 && in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    if (left < 3) return 0;
    const std::uint8_t low = b0 == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    if (left < 4) return 0;
    const std::uint8_t low = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Code page 437 bytes there and back.
  std::string back;
  Require(cp437::Utf8ToCp437(cp437::Cp437ToUtf8(text), back) && back == text,
          "code page 437 bytes do not come back from UTF-8");

  // The input as UTF-8, one character at a time.
  bool convertible = true;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = WellFormedLength(text, at);
    std::size_t position = at;
    char32_t character = 0;
    const bool decoded = cp437::DecodeUtf8(text, position, character);
    Require(decoded == (length > 0), "a sequence decoded that is not well formed, or refused that is");
    if (!decoded) {
      Require(position == at, "a refused sequence moved the position");
      convertible = false;
      break;
    }
    Require(position == at + length, "a sequence decoded to another length");
    Require(cp437::Utf8Length(static_cast<std::uint8_t>(text[at])) == static_cast<int>(length),
            "Utf8Length disagrees with the sequence's length");
    std::string written;
    cp437::AppendUtf8(character, written);
    Require(written == text.substr(at, length), "a decoded character is written back as other bytes");
    std::uint8_t byte = 0;
    if (cp437::FromUnicode(character, byte)) {
      const char32_t shown = cp437::ToUnicode(byte);
      Require(shown == character || character < 0x20 || character == 0x7F,
              "a character of the code page shows as another");
    } else {
      convertible = false;
    }
    ++characters;
    at = position;
  }
  std::string bytes;
  const bool converted = cp437::Utf8ToCp437(text, bytes);
  Require(converted == convertible, "UTF-8 taken or refused otherwise than character by character");
  if (converted) {
    Require(bytes.size() == characters, "a byte for other than each character");
    std::string again;
    Require(cp437::Utf8ToCp437(cp437::Cp437ToUtf8(bytes), again) && again == bytes,
            "converted bytes do not come back");
  }
  return 0;
}
