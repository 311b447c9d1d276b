// The screen picture tool: a known screen file rendered cell by cell
// (backgrounds, characters in their colours, the cursor), the box-drawing
// and block characters drawn on the cell grid (checked in a real renderer's
// pixels), its command line, and the README's pictures made again from real
// runs by the repository's script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if DEPLOYR_HAVE_ZLIB
#include <zlib.h>
#endif

#include "platform/console/screen.h"
#include "platform/console/screen_file.h"
#include "platform/cp437.h"
#include "tests/common/program_run.h"
#include "tests/common/test_files.h"
#include "tools/screensvg/screen_svg.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ProgramOutcome;
using testing_support::ReadFileText;
using testing_support::RunHostTool;
using testing_support::TempDir;

// A screen with a few cells of every kind: white on blue at the top left,
// a red box corner, blanks between two yellow words, the characters that
// XML must escape, the last cell, and the cursor.
screen::Screen KnownScreen() {
  screen::Screen s;
  screen::SetForeground(s, 15);
  screen::SetBackground(s, 1);
  screen::WriteText(s, "AB");
  screen::SetBackground(s, 0);
  screen::SetForeground(s, 4);
  screen::MoveCursor(s, 3, 2);
  screen::WriteText(s, "\xDA");
  screen::SetForeground(s, 14);
  screen::MoveCursor(s, 10, 3);
  screen::WriteText(s, "a  b");
  screen::SetForeground(s, 12);
  screen::WriteText(s, "<&>");
  // Set in place: writing the last cell would scroll the screen.
  screen::CellAt(s, 80, 25) = screen::Cell{0x01, 10, 4};
  screen::MoveCursor(s, 5, 3);
  return s;
}

TEST(ScreenPicture, EachCellInItsColoursAndTheCursor) {
  TempDir dir;
  std::ofstream(dir / "screen", std::ios::binary) << screen::FormatScreenFile(KnownScreen(), screen::ScreenFileKind::Screen);
  const ProgramOutcome outcome = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen", dir / "picture.svg"});
  ASSERT_EQ(outcome.ExitCode, 0) << outcome.Output;
  const std::string svg = ReadFileText(dir / "picture.svg");
  const struct {
    const char* What;
    const char* Line;
  } cases[] = {
      {"the picture, 80 x 25 cells of 9 x 16",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"400\" viewBox=\"0 0 720 400\" "},
      {"the black screen", "<rect x=\"0\" y=\"0\" width=\"720\" height=\"400\" fill=\"#000000\"/>\n"},
      {"two cells on blue", "<rect x=\"0\" y=\"0\" width=\"18\" height=\"16\" fill=\"#0000AA\"/>\n"},
      {"the last cell on red", "<rect x=\"711\" y=\"384\" width=\"9\" height=\"16\" fill=\"#AA0000\"/>\n"},
      {"white characters", "<text x=\"0 9\" y=\"12\" fill=\"#FFFFFF\">AB</text>\n"},
      {"a red box corner, its two lines as rectangles",
       "<path d=\"M22 23h2v9h-2zM22 23h5v2h-5z\" fill=\"#AA0000\"/>\n"},
      {"yellow with its blanks", "<text x=\"81 90 99 108\" y=\"44\" fill=\"#FFFF55\">a  b</text>\n"},
      {"escaped for XML", "<text x=\"117 126 135\" y=\"44\" fill=\"#FF5555\">&lt;&amp;&gt;</text>\n"},
      {"a control byte's glyph", "<text x=\"711\" y=\"396\" fill=\"#55FF55\">☺</text>\n"},
      {"the underline cursor in the cell's colour",
       "<rect class=\"cursor\" x=\"36\" y=\"45\" width=\"9\" height=\"2\" fill=\"#AAAAAA\"/>\n"},
  };
  for (const auto& c : cases) EXPECT_NE(svg.find(c.Line), std::string::npos) << c.What << "\n" << svg;
  // Nothing else: one element per background run, character run and the cursor.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 11) << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// A character's cell as pixels: true where its rectangles cover it.
using CellMask = std::array<std::array<bool, screensvg::kCellWidth>, screensvg::kCellHeight>;

CellMask MaskOf(std::uint8_t character) {
  std::vector<screensvg::CellRect> rects;
  const char* opacity = nullptr;
  CellMask mask{};
  if (!screensvg::CellShapes(character, rects, opacity)) return mask;
  for (const screensvg::CellRect& rect : rects) {
    EXPECT_TRUE(rect.X >= 0 && rect.Y >= 0 && rect.Width > 0 && rect.Height > 0 &&
                rect.X + rect.Width <= screensvg::kCellWidth && rect.Y + rect.Height <= screensvg::kCellHeight)
        << "a rectangle outside the cell of " << int(character);
    for (int y = rect.Y; y < rect.Y + rect.Height; ++y) {
      for (int x = rect.X; x < rect.X + rect.Width; ++x) mask[y][x] = true;
    }
  }
  return mask;
}

// The arms of a box-drawing character (0 none, 1 single, 2 double: up,
// down, left, right), from its Unicode character: the single-line forms,
// and the rows of the mixed and double forms U+2552-U+256C, which take the
// nine shapes of the single lines in threes (vertical single and horizontal
// double, vertical double and horizontal single, both double).
std::array<int, 4> ArmsOfUnicode(char32_t c) {
  struct Shape {
    char32_t Single;
    std::array<int, 4> Arms;
  };
  const Shape shapes[] = {
      {U'┌', {0, 1, 0, 1}}, {U'┐', {0, 1, 1, 0}}, {U'└', {1, 0, 0, 1}}, {U'┘', {1, 0, 1, 0}}, {U'├', {1, 1, 0, 1}},
      {U'┤', {1, 1, 1, 0}}, {U'┬', {0, 1, 1, 1}}, {U'┴', {1, 0, 1, 1}}, {U'┼', {1, 1, 1, 1}},
  };
  if (c == U'─') return {0, 0, 1, 1};
  if (c == U'│') return {1, 1, 0, 0};
  if (c == U'═') return {0, 0, 2, 2};
  if (c == U'║') return {2, 2, 0, 0};
  for (const Shape& shape : shapes) {
    if (c == shape.Single) return shape.Arms;
  }
  if (c >= U'╒' && c <= U'╬') {
    const int index = static_cast<int>(c - U'╒');
    std::array<int, 4> arms = shapes[index / 3].Arms;
    const int vertical = index % 3 == 0 ? 1 : 2;
    const int horizontal = index % 3 == 1 ? 1 : 2;
    for (int arm = 0; arm < 4; ++arm) {
      if (arms[arm] != 0) arms[arm] = arm < 2 ? vertical : horizontal;
    }
    return arms;
  }
  ADD_FAILURE() << "not a box-drawing character: U+" << std::hex << static_cast<unsigned>(c);
  return {0, 0, 0, 0};
}

// The pixels a line of each style lights on a cell's edge: a vertical
// line's in x, a horizontal line's in y.
std::vector<int> EdgePixels(int style, bool vertical) {
  if (style == 0) return {};
  if (vertical) return style == 1 ? std::vector<int>{4, 5} : std::vector<int>{2, 3, 6, 7};
  return style == 1 ? std::vector<int>{7, 8} : std::vector<int>{5, 6, 9, 10};
}

TEST(ScreenPictureShapes, EveryBoxCharacterMeetsItsNeighboursOnTheCellEdges) {
  // A line leaves the cell on an edge exactly where the same line enters
  // the next cell, so that lines join whatever the neighbour.
  for (int character = 0xB3; character <= 0xDA; ++character) {
    const char32_t unicode = cp437::ToUnicode(static_cast<std::uint8_t>(character));
    SCOPED_TRACE(testing::Message() << "0x" << std::hex << character);
    const std::array<int, 4> arms = ArmsOfUnicode(unicode);
    const CellMask mask = MaskOf(static_cast<std::uint8_t>(character));
    std::vector<int> top, bottom, left, right;
    for (int x = 0; x < screensvg::kCellWidth; ++x) {
      if (mask[0][x]) top.push_back(x);
      if (mask[screensvg::kCellHeight - 1][x]) bottom.push_back(x);
    }
    for (int y = 0; y < screensvg::kCellHeight; ++y) {
      if (mask[y][0]) left.push_back(y);
      if (mask[y][screensvg::kCellWidth - 1]) right.push_back(y);
    }
    EXPECT_EQ(top, EdgePixels(arms[0], true));
    EXPECT_EQ(bottom, EdgePixels(arms[1], true));
    EXPECT_EQ(left, EdgePixels(arms[2], false));
    EXPECT_EQ(right, EdgePixels(arms[3], false));
  }
}

TEST(ScreenPictureShapes, DoubleAndMixedJointsAsThePcDrawsThem) {
  // The inner and outer corners of double lines, and a single line meeting
  // a double one: '#' a lit pixel.
  const struct {
    std::uint8_t Character;
    const char* Rows[screensvg::kCellHeight];
  } cases[] = {
      {0xC9,  // ╔
       {".........", ".........", ".........", ".........", ".........", "..#######", "..#######", "..##.....",
        "..##.....", "..##..###", "..##..###", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##."}},
      {0xCE,  // ╬
       {"..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "####..###", "####..###", ".........",
        ".........", "####..###", "####..###", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##."}},
      {0xD1,  // ╤
       {".........", ".........", ".........", ".........", ".........", "#########", "#########", ".........",
        ".........", "#########", "#########", "....##...", "....##...", "....##...", "....##...", "....##..."}},
      {0xC7,  // ╟
       {"..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..###",
        "..##..###", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##.", "..##..##."}},
      {0xDB,  // █
       {"#########", "#########", "#########", "#########", "#########", "#########", "#########", "#########",
        "#########", "#########", "#########", "#########", "#########", "#########", "#########", "#########"}},
      {0xDD,  // ▌
       {"####.....", "####.....", "####.....", "####.....", "####.....", "####.....", "####.....", "####.....",
        "####.....", "####.....", "####.....", "####.....", "####.....", "####.....", "####.....", "####....."}},
  };
  for (const auto& c : cases) {
    const CellMask mask = MaskOf(c.Character);
    for (int y = 0; y < screensvg::kCellHeight; ++y) {
      std::string row;
      for (int x = 0; x < screensvg::kCellWidth; ++x) row += mask[y][x] ? '#' : '.';
      EXPECT_EQ(row, c.Rows[y]) << "0x" << std::hex << int(c.Character) << " row " << std::dec << y;
    }
  }
  // The shades cover the cell in part of the colour; other characters are glyphs.
  std::vector<screensvg::CellRect> rects;
  const char* opacity = nullptr;
  ASSERT_TRUE(screensvg::CellShapes(0xB1, rects, opacity));
  EXPECT_STREQ(opacity, "0.5");
  EXPECT_FALSE(screensvg::CellShapes('A', rects, opacity));
  EXPECT_FALSE(screensvg::CellShapes(0xFE, rects, opacity));  // ■ is a glyph
}

#if DEPLOYR_HAVE_ZLIB
// An 8-bit RGB or RGBA PNG, as rsvg-convert writes it, decoded to its
// pixels (RGB); empty when it is not such a file.
struct Pixels {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * Width + x) * 3;
    return Rgb[at] << 16 | Rgb[at + 1] << 8 | Rgb[at + 2];
  }
};

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
         static_cast<std::uint8_t>(bytes[at + 3]);
}

Pixels DecodePng(const std::string& file) {
  Pixels out;
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return out;
  std::string compressed;
  int channels = 0;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = BigEndian(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (at + 12 + length > file.size()) return Pixels();
    const std::string data = file.substr(at + 8, length);
    if (type == "IHDR") {
      out.Width = static_cast<int>(BigEndian(data, 0));
      out.Height = static_cast<int>(BigEndian(data, 4));
      if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) return Pixels();  // 8 bits, no interlace
      channels = data[9] == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      compressed += data;
    }
    at += 12 + length;
  }
  if (channels == 0) return Pixels();
  const std::size_t stride = static_cast<std::size_t>(out.Width) * channels;
  std::vector<std::uint8_t> raw((stride + 1) * out.Height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
      rawSize != raw.size()) {
    return Pixels();
  }
  std::vector<std::uint8_t> image(stride * out.Height);
  for (int y = 0; y < out.Height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* line = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &image[y * stride];
    const std::uint8_t* above = y > 0 ? &image[(y - 1) * stride] : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
      const int b = above != nullptr ? above[i] : 0;
      const int c = above != nullptr && i >= static_cast<std::size_t>(channels) ? above[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default: return Pixels();
      }
      row[i] = static_cast<std::uint8_t>(line[i] + predicted);
    }
  }
  for (std::size_t pixel = 0; pixel < image.size() / channels; ++pixel) {
    for (int k = 0; k < 3; ++k) out.Rgb.push_back(image[pixel * channels + k]);
  }
  return out;
}

std::string FindRsvgConvert() {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(folder) + "/rsvg-convert";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}
#endif

TEST(ScreenPictureShapes, AFrameRenderedJoinsOnTheCellGrid) {
#if !DEPLOYR_HAVE_ZLIB
  GTEST_SKIP() << "built without zlib, which reads the rendered picture";
#else
  const std::string rsvg = FindRsvgConvert();
  if (rsvg.empty()) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  // Frames of double, single and mixed lines, light red on blue as the
  // installer's, with a word inside and a row of blocks below.
  const char* frame[] = {
      "╔═══╦═══╗ ┌───┬───┐ ╒═══╤═══╕ ╓───╥───╖",
      "║ a ║   ║ │   │   │ │   │   │ ║   ║   ║",
      "╠═══╬═══╣ ├───┼───┤ ╞═══╪═══╡ ╟───╫───╢",
      "║   ║   ║ │   │   │ │   │   │ ║   ║   ║",
      "╚═══╩═══╝ └───┴───┘ ╘═══╧═══╛ ╙───╨───╜",
      "█▄▀▌▐ ░▒▓",
  };
  constexpr int kLeft = 5, kTop = 3;  // the frames' first column and row
  screen::Screen s;
  screen::SetBackground(s, 1);
  screen::ClearScreen(s);
  screen::SetForeground(s, 12);
  for (int line = 0; line < 6; ++line) {
    std::string bytes;
    ASSERT_TRUE(cp437::Utf8ToCp437(frame[line], bytes));
    screen::MoveCursor(s, kLeft, kTop + line);
    screen::WriteText(s, bytes);
  }
  screen::MoveCursor(s, 1, 25);
  TempDir dir;
  std::ofstream(dir / "screen", std::ios::binary) << screen::FormatScreenFile(s, screen::ScreenFileKind::Screen);
  ASSERT_EQ(RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen", dir / "picture.svg"}).ExitCode, 0);
  const ProgramOutcome rendered = RunHostTool(rsvg, {"-o", dir / "picture.png", dir / "picture.svg"});
  ASSERT_EQ(rendered.ExitCode, 0) << rendered.Output;
  const Pixels pixels = DecodePng(ReadFileText(dir / "picture.png"));
  ASSERT_EQ(pixels.Width, 720);
  ASSERT_EQ(pixels.Height, 400);
  const std::uint32_t red = 0xFF5555, blue = 0x0000AA;
  auto x0 = [](int column) { return (column - 1) * screensvg::kCellWidth; };
  auto y0 = [](int row) { return (row - 1) * screensvg::kCellHeight; };

  // Every shape's cell, pixel by pixel: the colour where its rectangles
  // lie, the background elsewhere (no font, no smoothing across the grid).
  int cells = 0;
  for (int row = kTop; row < kTop + 6; ++row) {
    for (int column = kLeft; column <= screen::kColumns; ++column) {
      const std::uint8_t character = screen::CellAt(s, column, row).Character;
      std::vector<screensvg::CellRect> rects;
      const char* opacity = nullptr;
      if (!screensvg::CellShapes(character, rects, opacity) || opacity != nullptr) continue;
      ++cells;
      const CellMask mask = MaskOf(character);
      for (int y = 0; y < screensvg::kCellHeight; ++y) {
        for (int x = 0; x < screensvg::kCellWidth; ++x) {
          ASSERT_EQ(pixels.At(x0(column) + x, y0(row) + y), mask[y][x] ? red : blue)
              << "column " << column << " row " << row << " pixel " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(cells, 3 * 36 + 2 * 12 + 5);  // the frames' lines and the solid blocks
  // The outer lines of the first frame are unbroken and straight: the right
  // border in the same two pixel columns from its top corner to its bottom
  // one with nothing beyond them, the top border in the same two pixel rows
  // from corner to corner.
  const int right = kLeft + 8;
  for (int y = y0(kTop) + 5; y < y0(kTop + 4) + 11; ++y) {
    for (int x : {6, 7}) ASSERT_EQ(pixels.At(x0(right) + x, y), red) << "the right border at y " << y << ", x " << x;
    for (int x : {8, 9}) EXPECT_EQ(pixels.At(x0(right) + x, y), blue) << "right of the border at y " << y;
  }
  for (int x = x0(kLeft) + 2; x < x0(right) + 8; ++x) {
    for (int y : {5, 6}) ASSERT_EQ(pixels.At(x, y0(kTop) + y), red) << "the top border at x " << x;
  }
  // The shades: the colour over the background in part.
  const std::uint32_t shade = pixels.At(x0(kLeft + 7) + 4, y0(kTop + 5) + 8);
  EXPECT_NE(shade, red);
  EXPECT_NE(shade, blue);
#endif
}

TEST(ScreenPicture, CommandLineAndFilesThatAreNoScreenFiles) {
  TempDir dir;
  std::ofstream(dir / "short") << "cursor 1 1\n";
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
  } cases[] = {
      {{}, 2, "give a SCREEN_FILE and at most an SVG_FILE"},
      {{"a", "b", "c"}, 2, "give a SCREEN_FILE and at most an SVG_FILE"},
      {{"--colour"}, 2, "unknown option --colour"},
      {{dir / "missing"}, 1, "cannot read"},
      {{dir / "short"}, 1, "is not a screen file"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome outcome = RunHostTool(BuiltProgram("bin/screensvg"), c.Arguments);
    EXPECT_EQ(outcome.ExitCode, c.ExitCode) << c.Message << "\n" << outcome.Output;
    EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << outcome.Output;
  }
  std::ofstream(dir / "screen", std::ios::binary) << screen::FormatScreenFile(KnownScreen(), screen::ScreenFileKind::Screen);
  const ProgramOutcome unwritable = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen", dir / "no/folder/x.svg"});
  EXPECT_EQ(unwritable.ExitCode, 1);
  EXPECT_NE(unwritable.Output.find("cannot write"), std::string::npos) << unwritable.Output;
  // Without SVG_FILE, the picture goes to standard output.
  const ProgramOutcome printed = RunHostTool(BuiltProgram("bin/screensvg"), {dir / "screen"});
  EXPECT_EQ(printed.ExitCode, 0);
  EXPECT_EQ(printed.Output.rfind("<svg ", 0), 0u) << printed.Output;
}

TEST(ScreenPicture, TheReadmePicturesAreThoseOfTodaysPrograms) {
  TempDir out;
  const ProgramOutcome made = RunHostTool("/bin/sh", {std::string(DEPLOYR_SOURCE_DIR) + "/tools/make_screen_pictures.sh",
                                                  DEPLOYR_BINARY_DIR, out.Path});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  for (const char* name : {"banner.svg", "prompt.svg", "end.svg"}) {
    const std::string committed = ReadFileText(std::string(DEPLOYR_SOURCE_DIR) + "/doc/" + name);
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(ReadFileText(out / name) == committed)
        << name << " differs from the run's: make it again with tools/make_screen_pictures.sh";
  }
  // The three moments: no source disk, the drive prompt, the end.
  EXPECT_NE(ReadFileText(out / "banner.svg").find(">Cannot Find the Install SOURCE Disk<"), std::string::npos);
  EXPECT_NE(ReadFileText(out / "prompt.svg").find(">Enter Destination Drive Letter (ESC to quit)&gt;<"),
            std::string::npos);
  EXPECT_NE(ReadFileText(out / "end.svg").find(">Auxilliary Demo files copied<"), std::string::npos);
}

}  // namespace
