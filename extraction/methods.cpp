/*
 * Maps a method number to its decoder through one constant table, which the lookup, the layout
 * test, the number lists and the dispatch all draw on. Static assertions check the table's rules,
 * so a row that breaks one stops the build. A caller runs PrepareMethod once per member and then
 * DecodeMethod block by block with the same workspace; each call looks the row up again by number.
 */
#include "extraction/methods.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "extraction/decoders/implode.h"
#include "extraction/decoders/method10.h"
#include "extraction/decoders/method101.h"
#include "extraction/decoders/method11.h"

namespace {

// Methods 106-109: the Imploding decoder with the two flags of its number.
template <std::uint16_t Method>
void PrepareImplode(DecoderWorkspace& workspace) {
  // Prepare receives nothing but the workspace, so the number is a template argument and each of
  // the four rows gets its own instance.
  implode::PrepareDecoder(workspace, ImplodeLiteralTree(Method), ImplodeLargeDictionary(Method));
}

template <std::uint16_t Method>
constexpr MethodRow ImplodeRow(std::string_view name) {
  // All four rows share one DecodeBlock, which is not told the method number; what sets them apart
  // has to reach it through the prepared workspace.
  return {Method, true, 6, PrepareImplode<Method>, implode::DecodeBlock, implode::kWorkspaceBytes, false, name};
}

constexpr std::array kMethods = {
    MethodRow{kStoredMethod, false, 0, nullptr, StoredCopy, 0, true, "stored"},
    MethodRow{10, false, 0, method10::PrepareDecoder, method10::DecodeBlock, method10::kWorkspaceBytes, false,
              "method 10"},
    MethodRow{11, false, 0, method11::PrepareDecoder, method11::DecodeBlock, method11::kWorkspaceBytes, false,
              "method 11"},
    MethodRow{101, true, 1, method101::PrepareDecoder, method101::DecodeBlock, method101::kWorkspaceBytes, false,
              "Shrinking"},
    ImplodeRow<106>("Imploding, 4096-byte dictionary, two trees"),
    ImplodeRow<107>("Imploding, 8192-byte dictionary, two trees"),
    ImplodeRow<108>("Imploding, 4096-byte dictionary, three trees"),
    ImplodeRow<109>("Imploding, 8192-byte dictionary, three trees"),
};

// The methods share one workspace block, so a state larger than the allocation would run past its
// end.
constexpr bool EveryStateFitsTheWorkspace() {
  return std::all_of(kMethods.begin(), kMethods.end(),
                     [](const MethodRow& row) { return row.WorkspaceBytes <= kWorkspaceAllocation; });
}
static_assert(EveryStateFitsTheWorkspace(), "every method's state fits the workspace that is allocated");
static_assert(kWorkspaceAllocation == 40214, "the workspace block of extraction");

constexpr bool InAscendingOrder() {
  for (std::size_t k = 1; k < kMethods.size(); ++k) {
    // The comparison also refuses equal numbers; FindMethod stops at the first match and would
    // never reach a second row.
    if (kMethods[k - 1].Number >= kMethods[k].Number) return false;
  }
  return true;
}
static_assert(InAscendingOrder(), "one row per method, in ascending order");

constexpr bool ZipRowsMatchTheirNumbers() {
  // A ZIP row's number is its ZIP method + 100 + the flags' share (0 to 3).
  for (const MethodRow& row : kMethods) {
    // ZIP method 6 may thus fill 106 to 109. ARC rows are not tested.
    if (row.ZipLayout && (row.Number < row.ZipMethod + 100 || row.Number > row.ZipMethod + 103)) return false;
  }
  return true;
}
static_assert(ZipRowsMatchTheirNumbers());

constexpr std::size_t CountIn(bool zipLayout) {
  return static_cast<std::size_t>(
      std::count_if(kMethods.begin(), kMethods.end(), [zipLayout](const MethodRow& row) { return row.ZipLayout == zipLayout; }));
}

// Filters with the same condition as CountIn, so the array is filled exactly, and the numbers keep
// the table's ascending order.
template <bool ZipLayout>
constexpr std::array<std::uint16_t, CountIn(ZipLayout)> NumbersIn() {
  std::array<std::uint16_t, CountIn(ZipLayout)> numbers{};
  std::size_t at = 0;
  for (const MethodRow& row : kMethods) {
    if (row.ZipLayout == ZipLayout) numbers[at++] = row.Number;
  }
  return numbers;
}

constexpr auto kArcMethods = NumbersIn<false>();
constexpr auto kZipMethods = NumbersIn<true>();

}  // namespace

std::span<const MethodRow> Methods() { return kMethods; }

// The result points into the constant table and stays valid for the whole run; null means that no
// row has the number.
const MethodRow* FindMethod(std::uint16_t method) {
  const auto* row = std::find_if(kMethods.begin(), kMethods.end(), [method](const MethodRow& r) { return r.Number == method; });
  return row == kMethods.end() ? nullptr : row;
}

// Having a row is not enough: 10 is refused in a ZIP archive. DecodeMethod makes no such layout
// test.
bool MethodAccepted(std::uint16_t method, bool zipLayout) {
  const MethodRow* row = FindMethod(method);
  return row != nullptr && row->ZipLayout == zipLayout;
}

std::span<const std::uint16_t> LayoutMethods(bool zipLayout) {
  if (zipLayout) return kZipMethods;
  return kArcMethods;
}

bool StoredCopy(const std::uint8_t* input, std::uint16_t& inCount, std::uint8_t* output,
                std::uint16_t& outCount, DecoderWorkspace& /*workspace*/, bool lastInput) {
  // The loop always offers a full block of room for at most a block of
  // input; with less room the copy takes what fits and finishes later.
  const std::uint16_t offered = inCount;
  const std::uint16_t count = offered <= outCount ? offered : outCount;
  if (count > 0) std::memcpy(output, input, count);
  outCount = count;
  inCount = count;
  // With 1000 bytes offered and room for 600, both counts become 600 and the result is false even
  // on the last input; a further call with the other 400 finishes. An empty last input finishes at
  // once.
  return lastInput && count == offered;
}

void PrepareMethod(std::uint16_t method, DecoderWorkspace& workspace) {
  const MethodRow* row = FindMethod(method);
  // Prepare is null for the stored method, and an unknown number is passed over silently.
  if (row != nullptr && row->Prepare != nullptr) row->Prepare(workspace);
}

bool DecodeMethod(std::uint16_t method, const std::uint8_t* input, std::uint16_t& inCount,
                  std::uint8_t* output, std::uint16_t& outCount, DecoderWorkspace& workspace,
                  bool lastInput) {
  const MethodRow* row = FindMethod(method);
  if (row == nullptr) {
    // Both counts arrive holding what was offered, so leaving them would report bytes as consumed
    // and written.
    inCount = 0;
    outCount = 0;
    return true;
  }
  return row->Decode(input, inCount, output, outCount, workspace, lastInput);
}
