// The installer's main sequence. Each step runs once, in this order; a
// step either returns to the sequence or ends the program with an exit code.
#include "installer/main_sequence.h"

#include "installer/archive.h"
#include "installer/description_file.h"
#include "installer/destination.h"
#include "installer/installer_state.h"
#include "installer/screens.h"
#include "platform/console/bios.h"
#include "platform/console/console.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"
#include "postinstall/aux_copy.h"
#include "postinstall/batch_files.h"
#include "support/exit_codes.h"
#include "support/probes.h"

InstallerState Installer;

namespace {


// The first line of a failure that stops the installation.
constexpr std::string_view kTerminated = "            Installation terminated";

// The last byte of the first 640 KB.
constexpr std::uint16_t kProbeSegment = 0x9000;
constexpr std::uint16_t kProbeOffset = 0xFFFF;

void ReadCommandLine() {
  const dos::Version version = dos::GetVersion();
  Installer.DosMajor = version.Major;
  Installer.DosMinor = version.Minor;
  Installer.DebugMode = false;
  // Exact and case-sensitive; arguments from 3 on are never looked at.
  if (runtime::ParamCount() >= 1 && (runtime::ParamStr(2) == "debug" || runtime::ParamStr(1) == "debug")) {
    Installer.DebugMode = true;
  }
}

void TestDosVersion() {
  if (Installer.DosMajor >= 2) return;
  ShowStatus(kTerminated, kRow18);
  ShowStatus(ShortText("DOS ") + IntToText(Installer.DosMajor) + "." + IntToText(Installer.DosMinor) +
                 " is too old. DOS 2.0 or newer required.",
             kRow20);
  runtime::EndProgram(kExitNormal);
}

void TestMemory() {
  Installer.MemoryPresent = CheckMemory();
  if (Installer.MemoryPresent) return;
  ShowStatus(kTerminated, kRow18);
  ShowStatus("Not enough RAM. Demo requires 640K", kRow20);
  runtime::EndProgram(kExitNotEnoughMemory);
}

void FindSourceDisk() {
  ShowStatus("Searching for SOURCE disk drive", kRow20);
  Installer.SourceDrive = static_cast<std::int8_t>(FindSourceDrive("ZEPHYR_Q.INC"));
  if (Installer.SourceDrive < 1) {
    ShowStatus("Cannot Find the Install SOURCE Disk", kRow20);
    runtime::EndProgram(kExitNoSourceDisk);
  }
  // This wording stands for every drive, hard disks included.
  ShowStatus(ShortText("Source disk is floppy drive ") + static_cast<char>(Installer.SourceDrive + 64) + ":",
             kRow18);
}

void ShowInstructionsForTarget() {
  const ShortText root = ShortText() + static_cast<char>(Installer.DestDrive + 64) + ":\\";
  // The name behind the drive letter, colon and backslash (characters 4 to 15).
  const std::string_view target = Installer.TargetDir.View();
  const ShortText name = target.size() > 3 ? target.substr(3, 12) : std::string_view();
  ShowInstructions(root, name, Installer.TargetDir);
}

}  // namespace

bool CheckMemory() {
  const std::uint8_t original = bios::PeekByte(kProbeSegment, kProbeOffset);
  const std::uint8_t second = bios::PeekByte(kProbeSegment, kProbeOffset);
  bios::PokeByte(kProbeSegment, kProbeOffset, static_cast<std::uint8_t>(~second));
  const std::uint8_t readBack = bios::PeekByte(kProbeSegment, kProbeOffset);
  const bool present = static_cast<std::uint8_t>(~readBack) == original;
  bios::PokeByte(kProbeSegment, kProbeOffset, original);
  return present;
}

void RunInstaller() {
  StartSupportLibrary();
  ShowBanner();
  Installer.RequiredMegabytes = 2;
  ReadCommandLine();
  TestDosVersion();
  TestMemory();
  FindSourceDisk();
  Installer.DemoName = ReadInstallDescription(Installer.SourceDrive, Installer.RequiredMegabytes);
  Installer.PreferredDir = ShortText("\\") + Installer.DemoName;
  ChooseDestDrive();
  ChooseAndEnterTargetDir();
  ShowInstructionsForTarget();

  // The demo archive, unpacked into TargetDir (the current directory).
  ShowStatus("Unpacking Compressed Demo files", kRow20);
  ExtractArchive(ShortText() + static_cast<char>(Installer.SourceDrive + 64) + ":\\" + Installer.DemoName + ".exe");

  // The auxiliary files, when the source disk's "auxf" directory answers.
  const ShortText auxiliaryDir = ShortText() + static_cast<char>(Installer.SourceDrive + 64) + ":\\auxf";
  if (DirWritable(auxiliaryDir)) {
    ShowStatus("Copying Auxilliary Demo files", kRow20);
    const std::uint16_t copied = CopyAuxiliaryFiles(auxiliaryDir, Installer.TargetDir, Installer.DebugMode);
    Installer.AuxiliaryResult = static_cast<std::int16_t>(copied);
    ShowStatus(copied == 0 ? ShortText("Auxilliary Demo files copied")
                           : "Error #" + IntToText(copied) + " occured while copying",
               kRow20);
  }
  if (Installer.DebugMode) console::ReadKey();
  const char destinationLetter = static_cast<char>(Installer.DestDrive + 64);
  WriteLaunchBatch(runtime::ParamCount() >= 1, runtime::ParamStr(1), destinationLetter, Installer.TargetDir,
                   Installer.DemoName);
  WriteDeinstallBatch(Installer.TargetDir);
  WriteRemovalBatch(destinationLetter, Installer.TargetDir, Installer.DemoName);

  console::GotoXY(1, 24);
  runtime::EndProgram(kExitNormal);
}
