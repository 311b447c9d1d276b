// What the benchmarks share: the inputs (corpus files, their members, the
// mixed real data and the generated data that stands in for it), a run in a
// measuring copy of the benchmark program, decoding through the extraction
// core's block loop, and the counters.
//
// The mixed input is real text and binaries one after the other, repeated to
// the size asked (cut in the last copy); RealMixedInput says which files, in
// which order. When the corpus is absent, generated mixed data of the same
// size stands in for it.
//
// The driver reads 32768-byte blocks of the packed stream into its input
// block and hands them to a decoder with 32768 bytes of room per call; while
// a block is not used up it calls again with the rest. Benchmarks decode
// through that same loop, the extraction core's DecodeMember (without a
// checksum, unless they time the checksum too), and check that the stream
// decodes back to its original before they time it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extraction/decoders/decoder_interface.h"
#include "extraction/member_decoding.h"
#include "tests/common/member_table.h"

namespace bench {

using Bytes = std::vector<std::uint8_t>;
using testing_support::ArchiveMember;

inline constexpr std::size_t kSmallInput = std::size_t{2} << 20;
inline constexpr std::size_t kLargeInput = std::size_t{32} << 20;

// ---------------------------------------------------------------- files

// A file of the corpus folder; empty when it is absent.
Bytes ReadCorpusFile(const std::string& name);

// A new directory under the system's temporary folder, named from `prefix`
// ("name-" gets six random characters); the program aborts when it cannot.
std::string MakeTempDirectory(const std::string& prefix);

// A fresh copy of this benchmark program (`name` its argument 0) started
// with `request` in the setting `variable`, for the figures of a run in a
// process of its own: the copy sees the setting before the benchmark
// library starts, does its one job and writes its figures to its standard
// output, which this returns once the copy has ended ("" when it could not
// start).
std::string AskMeasuringCopy(const char* name, const char* variable, const std::string& request);

// ---------------------------------------------------------------- inputs

// `pieces` one after the other until `size` bytes (cut in the last copy).
Bytes Repeated(const Bytes& pieces, std::size_t size);

// Real text and binaries, in this order, repeated to `size`:
//  1. the corpus: the stored members of STORED.ARC (a text, an executable, a
//     JPEG) and the method 101 members of SHRUNK.ZIP decoded (each checked
//     against its CRC), in archive order;
//  2. text that every Debian system has: /usr/share/common-licenses/* (the
//     package base-files) and every file under /usr/lib/*/perl-base/ (the
//     Perl modules and Unicode tables of perl-base), each folder's files
//     sorted by path;
//  3. binaries of the required packages: /usr/bin/bash, /usr/bin/perl,
//     /usr/bin/dpkg, /usr/bin/tar, /usr/bin/ls, /usr/bin/cp, and the C and
//     C++ libraries /usr/lib/*/libc.so.6 and /usr/lib/*/libstdc++.so.6.
// A host file that is missing is passed over. Empty without the corpus.
// On Debian 12 (amd64) one copy comes to about 17 MB.
Bytes RealMixedInput(std::size_t size);

// RealMixedInput, or GeneratedMixedData(size, 1) when the corpus is absent.
Bytes MixedInput(std::size_t size);

// Mixed data in turn: lines of words, program-like counting bytes, short
// runs and run-length markers, runs of zeros, noise. The same seed gives the
// same bytes.
Bytes GeneratedMixedData(std::size_t count, std::uint32_t seed);

// ---------------------------------------------------------------- the driver's loop

// The whole output of a method's `stream` through the core's block loop:
// for the check before timing.
Bytes DecodeAll(std::uint16_t method, const Bytes& stream);

// A sink for the timed runs: adds each call's last byte to `check`, which the
// caller hands to benchmark::DoNotOptimize.
struct LastByteSum {
  std::uint32_t& Check;
  bool operator()(const std::uint8_t* bytes, std::size_t count) const {
    if (count > 0) Check += bytes[count - 1];
    return true;
  }
};

// The timed loop of a decoder benchmark: every iteration prepares the
// workspace (PrepareMethod) and decodes `stream` through the core's block
// loop without a checksum, by the method's DecodeBlock or by `decode` (a
// decoder's plain path); the run stops with an error when a pass does not
// give `expanded` bytes. The caller checks the stream and sets the counters.
void TimeDriverDecoding(benchmark::State& state, std::uint16_t method, const Bytes& stream, std::size_t expanded,
                        DecodeFunction decode = nullptr);

// ---------------------------------------------------------------- counters

// bytes_per_second: `bytes` of decoded output per iteration.
void CountBytesProcessed(benchmark::State& state, std::size_t bytes);

// "MB/s": 10^6 bytes of decoded output per second, `bytes` per iteration.
void CountMegabytesPerSecond(benchmark::State& state, std::size_t bytes);

// "ratio": packed bytes / original bytes (smaller is better).
void CountRatio(benchmark::State& state, std::size_t packed, std::size_t original);

// "expanded" and "compressed": the sizes of the original and of the stream.
void CountSizes(benchmark::State& state, std::size_t expanded, std::size_t compressed);

}  // namespace bench
