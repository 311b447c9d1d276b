// The byte string that every text value, path and message of both programs
// is: at most 255 characters, kept inline (no heap). A result that would be
// longer is cut at the width; a field declared narrower (an 80-character
// member name, a two-character time field) is a BoundedText of that width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Width>
struct BoundedText {
  static_assert(Width >= 1 && Width <= 255, "a text holds at most 255 characters");

  std::uint8_t Length = 0;  // characters in use
  char Chars[Width] = {};   // Chars[0 .. Length-1] hold the text

  constexpr BoundedText() = default;
  constexpr BoundedText(std::string_view text) { Assign(text); }
  constexpr BoundedText(const char* text) { Assign(std::string_view(text)); }
  template <std::size_t Other>
  constexpr BoundedText(const BoundedText<Other>& text) { Assign(text.View()); }

  constexpr void Assign(std::string_view text) {
    Length = static_cast<std::uint8_t>(std::min(text.size(), Width));
    std::copy_n(text.data(), Length, Chars);
  }
  constexpr std::string_view View() const { return std::string_view(Chars, Length); }
  constexpr operator std::string_view() const { return View(); }
  constexpr std::size_t size() const { return Length; }
  constexpr bool empty() const { return Length == 0; }
  constexpr char operator[](std::size_t index) const { return Chars[index]; }
  constexpr char Last() const { return Length == 0 ? '\0' : Chars[Length - 1]; }

  // Appends as much of the text as fits.
  constexpr BoundedText& operator+=(std::string_view text) {
    const std::size_t room = Width - Length;
    const std::size_t take = std::min(room, text.size());
    std::copy_n(text.data(), take, Chars + Length);
    Length = static_cast<std::uint8_t>(Length + take);
    return *this;
  }
  constexpr BoundedText& operator+=(char c) { return *this += std::string_view(&c, 1); }
};

using ShortText = BoundedText<255>;

template <std::size_t Width>
constexpr BoundedText<Width> operator+(BoundedText<Width> left, std::string_view right) {
  left += right;
  return left;
}
template <std::size_t Width>
constexpr BoundedText<Width> operator+(BoundedText<Width> left, char right) {
  left += right;
  return left;
}
template <std::size_t Width>
constexpr BoundedText<Width> operator+(std::string_view left, const BoundedText<Width>& right) {
  BoundedText<Width> result(left);
  result += right.View();
  return result;
}
template <std::size_t Width, std::size_t Other>
constexpr BoundedText<Width> operator+(BoundedText<Width> left, const BoundedText<Other>& right) {
  left += right.View();
  return left;
}
template <std::size_t Width>
constexpr bool operator==(const BoundedText<Width>& left, std::string_view right) {
  return left.View() == right;
}
template <std::size_t A, std::size_t B>
constexpr bool operator==(const BoundedText<A>& left, const BoundedText<B>& right) {
  return left.View() == right.View();
}
