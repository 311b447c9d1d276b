// Helpers of the extraction tests: the emulated screen's rows, a run that
// turns the program's end into its exit code, and archive members built
// from plain bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/archive_writer.h"

namespace extraction_testing {

// Exit code of a program end inside the call, or kReturned.
inline constexpr int kReturned = -1;
int RunUntilEnd(const std::function<void()>& body);

// A row of the emulated screen (1-25), without trailing blanks, as UTF-8.
std::string ScreenRow(int row);
// The whole screen's text, rows joined by LF.
std::string ScreenText();

// A member packed as the disk builder packs it for its method (2, 10, 11,
// 101, 106-109), CRC by layout.
PackedMember PackedWith(std::uint16_t method, const std::string& name, const std::vector<std::uint8_t>& bytes);

// Text-like bytes that the encoders can pack well.
std::vector<std::uint8_t> SampleBytes(std::size_t count, std::uint32_t seed = 1);

}  // namespace extraction_testing
