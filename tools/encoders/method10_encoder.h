// Encoder for method 10: not part of the installer; it makes test, benchmark
// and sample-disk members for the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace method10_encoder {

// What a stream exercises, for tests that want to be sure of it.
struct EncodeStats {
  std::size_t Stage1Bytes = 0;      // bytes after the run-length stage
  std::size_t Runs = 0;             // marker groups 0x90 n (n >= 2) that repeat a byte
  std::size_t RepeatedRuns = 0;     // of those, groups that continue the run of the group before
  std::size_t Escapes = 0;          // 0x90 0x00 for a 0x90 of the data
  std::size_t Codes = 0;            // codes written, the end code not counted
  std::size_t DictionaryCodes = 0;  // of those, codes naming an entry
  std::size_t FlagFormatCodes = 0;  // codes written in the flag format (the end code not counted)
  std::size_t OtherFormatCodes = 0;
  std::size_t FormatSwitches = 0;   // switches in either direction
  unsigned MaxCodeBits = 0;         // widest dictionary code width reached
  std::size_t RecycledEntries = 0;  // entries made by the sweep of a full dictionary
  std::size_t CyclesFormed = 0;     // recycled entries that closed a cycle in the prefix chains
};

// The member data for `data`: the run-length stage (runs of 4 or more equal
// bytes, repeats of runs longer than 255, escapes of 0x90), then greedy
// longest matches over the decoder's own dictionary, ending with the end code.
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, EncodeStats& stats);

// The two stages alone: the run-length stage's bytes for `data`, and the
// coded stream for bytes that the decoder's run-length stage then expands.
std::vector<std::uint8_t> RunLengthStage(const std::vector<std::uint8_t>& data, EncodeStats* stats = nullptr);
std::vector<std::uint8_t> EncodeStage1(const std::vector<std::uint8_t>& stage1, EncodeStats* stats = nullptr);

}  // namespace method10_encoder
