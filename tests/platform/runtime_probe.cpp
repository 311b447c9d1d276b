// A small program of the emulated machine for the run time's tests: its
// first argument says what to do.
#include <string>
#include <string_view>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

// Runs as the body of the emulated program once main has handed it to runtime::Run. The branches
// are separate ifs, so an unknown word falls through them all and the program simply returns.
// runtime_test.cpp matches the printed text literally, so a changed word or space here breaks
// expectations there.
void Probe() {
  const std::string_view what = runtime::ParamStr(1);
  if (what == "end") runtime::EndProgram(std::stoi(std::string(runtime::ParamStr(2))));
  if (what == "runerror") {
    // No line end here: the test expects the report to follow directly, as "beforeRuntime error
    // 101".
    console::Write("before");
    runtime::RunError(101);
  }
  if (what == "heap") {
    console::WriteLine(std::to_string(runtime::MaxAvail()));
    void* block = runtime::GetMem(40000);
    console::WriteLine(std::to_string(runtime::MaxAvail()));
    runtime::FreeMem(block, 40000);
    // The block is free again, so this asks for one byte more than the largest request that could
    // succeed.
    runtime::GetMem(runtime::MaxAvail() + 1);
  }
  if (what == "memory") {
    // The last byte of 640 KB answers only where that much memory is installed.
    const std::uint8_t original = bios::PeekByte(0x9000, 0xFFFF);
    // Inverting changes every bit, so a byte that ignores the write cannot pass for a stored one.
    // With 0x00 there, 0xFF is written.
    bios::PokeByte(0x9000, 0xFFFF, static_cast<std::uint8_t>(~bios::PeekByte(0x9000, 0xFFFF)));
    const std::uint8_t after = bios::PeekByte(0x9000, 0xFFFF);
    bios::PokeByte(0x9000, 0xFFFF, original);
    // The cast is needed because ~ works on int: ~0xFF is 0xFFFFFF00 there and would not equal
    // 0x00.
    console::WriteLine(static_cast<std::uint8_t>(~after) == original ? "present" : "absent");
  }
  if (what == "key") {
    const std::uint8_t key = console::ReadKey();
    console::WriteLine("key " + std::to_string(key));
  }
  if (what == "args") {
    for (int i = 1; i <= runtime::ParamCount(); ++i) console::WriteLine("[" + std::string(runtime::ParamStr(i)) + "]");
  }
  if (what == "version") {
    const dos::Version version = dos::GetVersion();
    console::WriteLine(std::to_string(version.Major) + "." + std::to_string(version.Minor));
  }
  if (what == "exec") {
    // Runs a program of the machine and shows what came back.
    int exitCode = -1;
    // The third argument reaches the child as its own first one, which selects the child's branch.
    const int error = dos::Execute(runtime::ParamStr(2), runtime::ParamStr(3), exitCode);
    std::string directory;
    dos::GetCurrentDirectory(0, directory);
    console::WriteLine("error " + std::to_string(error) + " exit " + std::to_string(exitCode) + " dir \\" +
                       directory + " drive " + std::to_string(dos::CurrentDrive()));
  }
  if (what == "--help" || what == "--version") console::WriteLine("DOS argument " + std::string(what));
  if (what == "child") {
    console::WriteLine("child says hello");
    dos::ChangeDirectory("\\SUB");
    runtime::EndProgram(42);
  }
}

}  // namespace

int main(int argc, char** argv) { return runtime::Run(argc, argv, Probe); }
