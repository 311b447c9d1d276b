// The methods the installer expands: one constant row per method number,
// with its layout, its decoder's preparation and block decoding, the bytes
// of the workspace its state takes, and its name. This table is the only
// place where a method number chooses anything; member decoding, the
// header reader's lists of accepted methods, the workspace allocation, the
// archive tester, the benchmarks, the fuzz targets and the tests all read
// it. A new method is a row here (and one in the encoders' table) beside
// its decoder's files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "extraction/decoders/decoder_interface.h"

inline constexpr std::uint16_t kStoredMethod = 2;

// The size that the workspace allocation checks the free memory against and
// then takes: the DecoderWorkspace of 40214 bytes. Every row's
// WorkspaceBytes fits it (asserted where the table is).
inline constexpr std::uint32_t kWorkspaceAllocation = kDecoderWorkspaceSize;

struct MethodRow {
  std::uint16_t Number = 0;           // the method number of MemberHeader::Method
  bool ZipLayout = false;             // the layout whose headers carry it
  std::uint16_t ZipMethod = 0;        // ZIP layout: the compression method the header stores
  PrepareFunction Prepare = nullptr;  // null: the method keeps no state
  DecodeFunction Decode = nullptr;    // the DecodeBlock of the method
  std::uint16_t WorkspaceBytes = 0;   // of the workspace that its state takes
  bool Stored = false;                // the output is the input: decoded where it lies
  std::string_view Name;
};

// Every row, in ascending order of number.
std::span<const MethodRow> Methods();
// The row of a method number, or null for a method without a decoder.
const MethodRow* FindMethod(std::uint16_t method);

// The methods the walk hands to a decoder: 2, 10 and 11 in the ARC layout;
// 101 and 106-109 in the ZIP layout.
bool MethodAccepted(std::uint16_t method, bool zipLayout);
// The same methods as a list, in ascending order.
std::span<const std::uint16_t> LayoutMethods(bool zipLayout);

// Methods 106-109 carry two flags in k = method - 106: bit 0 the 8192-byte
// dictionary (ZIP flag bit 1), bit 1 the literal tree (ZIP flag bit 2).
constexpr bool ImplodeLargeDictionary(std::uint16_t method) { return ((method - 106) & 1) != 0; }
constexpr bool ImplodeLiteralTree(std::uint16_t method) { return ((method - 106) & 2) != 0; }

// The stored method (2): copies the input to the output, consumes what it
// copied, and is finished with the last input once all of it is copied.
// Keeps no state.
bool StoredCopy(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The method's PrepareDecoder (the stored method keeps no state).
void PrepareMethod(std::uint16_t method, DecoderWorkspace& workspace);
// The method's DecodeBlock. A method without a decoder is finished at once
// with nothing consumed or written.
bool DecodeMethod(std::uint16_t method, const std::uint8_t* input, std::uint16_t& inCount,
                  std::uint8_t* output, std::uint16_t& outCount, DecoderWorkspace& workspace,
                  bool lastInput);
