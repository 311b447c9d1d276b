// Encoder for method 10: not part of the installer; it makes test, benchmark
// and sample-disk members for the decoder.
//
// It packs as a stream: StartEncoder, then EncodeBytes for the data in pieces
// of any size, then FinishEncoder; the packed bytes gather in Output, which
// the caller takes (and clears) whenever it likes. The pieces do not change
// the result. Encode packs a whole buffer at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/encoders/bit_writer.h"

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
};

inline constexpr std::size_t kDictionaryEntries = 7936;  // entries 1..7935; 0 unused
inline constexpr std::size_t kChildSlots = 131072;       // the table of (prefix, byte) pairs

// The run-length stage between calls: a run of equal bytes not yet ended.
struct RunState {
  std::uint8_t Byte = 0;
  std::size_t Length = 0;  // 0: no run
};

// The decoder's dictionary, kept in step with every code written, and the
// match being extended.
struct Dictionary {
  unsigned CodeBits = 1;
  unsigned CodeLimit = 2;
  bool FlagMode = true;
  std::uint16_t HighestCode = 0;
  int PrevCode = 0;
  std::uint16_t ReuseCursor = 1;
  unsigned WindowStrings = 0;
  std::size_t WindowPos = 0;
  std::vector<std::uint8_t> Window;  // 500 codes
  // By entry: its prefix's code value and its last byte, as the key
  // (prefix + 256) * 256 + byte.
  std::vector<std::uint32_t> Pairs;
  std::vector<std::uint8_t> Age;
  // Children: (prefix code value, byte) -> entry, open addressing by hash,
  // 0 for an empty slot.
  std::vector<std::uint16_t> Children;
  std::vector<std::uint32_t> ChildSlot;  // by entry: its slot
  int Match = 0;            // code value of the string matched so far; 0: none
  std::uint8_t MatchFirst = 0;  // its first byte
};

struct Encoder {
  RunState Run;
  Dictionary Dict;
  bit_writer::PendingBits Bits;
  std::vector<std::uint8_t> Stage1;  // a piece's bytes after the run-length stage
  std::vector<std::uint8_t> Room;    // the bit writer's, for a part of them
  std::vector<std::uint8_t> Output;  // packed bytes not yet taken
  EncodeStats Stats;
};

void StartEncoder(Encoder& encoder);
void EncodeBytes(Encoder& encoder, const std::uint8_t* data, std::size_t count);
// Ends the last run and match and writes the end code.
void FinishEncoder(Encoder& encoder);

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
