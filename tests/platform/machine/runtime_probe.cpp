// A small program of the emulated machine for the run time's tests: its
// first argument says what to do.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/console/bios.h"
#include "platform/dos/channel.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/run.h"

namespace {

void Probe() {
  const std::string_view what = runtime::ParamStr(1);
  if (what == "end") runtime::EndProgram(std::stoi(std::string(runtime::ParamStr(2))));
  if (what == "runerror") {
    console::Write("before");
    runtime::RunError(101);
  }
  if (what == "heap") {
    console::WriteLine(std::to_string(runtime::MaxAvail()));
    void* block = runtime::GetMem(40000);
    console::WriteLine(std::to_string(runtime::MaxAvail()));
    runtime::FreeMem(block, 40000);
    runtime::GetMem(runtime::MaxAvail() + 1);
  }
  if (what == "memory") {
    // The last byte of 640 KB answers only where that much memory is installed.
    const std::uint8_t original = bios::PeekByte(0x9000, 0xFFFF);
    bios::PokeByte(0x9000, 0xFFFF, static_cast<std::uint8_t>(~bios::PeekByte(0x9000, 0xFFFF)));
    const std::uint8_t after = bios::PeekByte(0x9000, 0xFFFF);
    bios::PokeByte(0x9000, 0xFFFF, original);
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
    const int error = dos::Execute(runtime::ParamStr(2), runtime::ParamStr(3), exitCode);
    std::string directory;
    dos::GetCurrentDirectory(0, directory);
    console::WriteLine("error " + std::to_string(error) + " exit " + std::to_string(exitCode) + " dir \\" +
                       directory + " drive " + std::to_string(dos::CurrentDrive()));
  }
  if (what == "handover") {
    // What a child was handed: each channel's number, and whether it is one.
    for (const char* name : {"DOS_MACHINE_STATE", "DOS_HANDOVER"}) {
      const char* value = std::getenv(name);
      const bool unnamed = value != nullptr && channel::IsChannel(std::atoi(value));
      console::WriteLine(std::string(name) + " " + (value == nullptr ? "unset" : value) +
                         (unnamed ? " unnamed" : " named"));
    }
  }
  if (what == "sleep") std::this_thread::sleep_for(std::chrono::seconds(30));
  if (what == "wait") {
    // Its process id in a DOS file, then a long pause (with DOS_FAST=0).
    dos::TextFile ready;
    runtime::CheckIo(dos::CreateText(runtime::ParamStr(2), ready));
    runtime::CheckIo(dos::WriteLine(ready, std::to_string(::getpid())));
    runtime::CheckIo(dos::CloseText(ready));
    console::WriteLine(std::string(runtime::ParamStr(3)) + " waiting");
    console::Delay(30000);
    console::WriteLine("the wait ended");
  }
  if (what == "write") {
    // A file written, then a key awaited (or a long sleep).
    dos::File file;
    std::uint32_t count = 0;
    const std::string_view text = runtime::ParamStr(3);
    runtime::CheckIo(dos::CreateFile(runtime::ParamStr(2), file));
    runtime::CheckIo(dos::WriteFile(file, text.data(), static_cast<std::uint32_t>(text.size()), count));
    runtime::CheckIo(dos::CloseFile(file));
    console::WriteLine("written");
    if (runtime::ParamStr(4) == "sleep") std::this_thread::sleep_for(std::chrono::seconds(30));
    console::ReadKey();
  }
  if (what == "protected") {
    // A file opened for reading and writing, read, then written and stamped.
    dos::File file;
    const int opened = dos::OpenFile(runtime::ParamStr(2), dos::Access::ReadWrite, file);
    char bytes[16] = {};
    std::uint32_t count = 0;
    const int read = dos::ReadFile(file, bytes, sizeof bytes - 1, count);
    const int written = dos::WriteFile(file, "x", 1, count);
    const int stamped = dos::SetFileDateTime(file, 0x1CEF, 0);
    dos::CloseFile(file);
    console::WriteLine("open " + std::to_string(opened) + " read " + std::to_string(read) + " [" + bytes + "] write " +
                       std::to_string(written) + " stamp " + std::to_string(stamped));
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
