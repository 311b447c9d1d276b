// What every method decoder offers the extraction driver, and the one block of
// memory that all of them keep their state in.
//
// Each method lives in its own namespace with two operations:
//   void PrepareDecoder(DecoderWorkspace& workspace [, flags]);
//   bool DecodeBlock(const std::uint8_t* input, std::uint16_t& inCount,
//                    std::uint8_t* output, std::uint16_t& outCount,
//                    DecoderWorkspace& workspace, bool lastInput);
// DecodeBlock returns Finished. On entry inCount is the number of bytes at
// input (0 to 32768) and outCount the room at output; on return they hold the
// bytes consumed and the bytes written. A call returns false only when it
// cannot go on without more input (then it has consumed everything passed) or
// more room; it resumes exactly where it stopped, so the output never depends
// on how input and room are divided among calls. With inCount 0 and
// lastInput true it returns true once it has written what its state still
// holds. A decoder sees nothing but these arguments: no files, no console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

inline constexpr std::size_t kDecoderWorkspaceSize = 40214;
inline constexpr std::size_t kBlockSize = 32768;  // input and output buffers of the driver

struct DecoderWorkspace {
  alignas(8) std::uint8_t Bytes[kDecoderWorkspaceSize];
};

// The two operations as the method table holds them (methods 106-109 are
// prepared through a function per method that passes its two flags).
using PrepareFunction = void (*)(DecoderWorkspace& workspace);
using DecodeFunction = bool (*)(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                                std::uint16_t& outCount, DecoderWorkspace& workspace, bool lastInput);

// The test seam that every decoder offers beside DecodeBlock:
//   bool DecodeBlockPlain(...same parameters...);
// the decoder without its fast paths, obviously right, whose results, counts
// and state agree with DecodeBlock's call by call. A decoder whose fast loop
// is compiled more than once (for the processor's further instructions)
// also lists the copies this processor can run, each as a DecodeBlock that
// takes that copy:
//   std::span<const FastVariant> FastVariants();
struct FastVariant {
  const char* Name;       // "baseline": the copy for any processor of the family
  DecodeFunction Decode;  // DecodeBlock with that copy of the fast loop
};

// A decoder's state laid over the workspace. PrepareDecoder starts it with
// StartWorkspaceState (fields without an initialiser keep what the workspace
// held), every DecodeBlock reaches it with WorkspaceState.
template <class State>
State& StartWorkspaceState(DecoderWorkspace& workspace) {
  static_assert(sizeof(State) <= kDecoderWorkspaceSize, "decoder state must fit the workspace");
  static_assert(alignof(State) <= alignof(DecoderWorkspace));
  return *::new (static_cast<void*>(workspace.Bytes)) State;
}

template <class State>
State& WorkspaceState(DecoderWorkspace& workspace) {
  static_assert(sizeof(State) <= kDecoderWorkspaceSize, "decoder state must fit the workspace");
  return *std::launder(reinterpret_cast<State*>(workspace.Bytes));
}
