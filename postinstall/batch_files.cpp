// The batch files' contents, line by line. Text goes out byte for byte as
// the values hold it (no case conversion), no end-of-file byte is written,
// and a line "without a line end" is the last of its file: after a batch
// file deletes itself, nothing is left for the interpreter to read.
#include "postinstall/batch_files.h"

#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

namespace {

constexpr const char* kLaunchName = "zephyr_q.bat";

// A batch file being written, and where: a failure deletes what was written
// of it before the run time's error report ends the program, so that no
// batch file is left cut short (a command cut off, "del D:\" say, would
// mean something else when a person runs the file).
struct BatchFile {
  dos::TextFile Text;
  ShortText Path;
};

void Check(BatchFile& file, int error, runtime::SourcePlace where) {
  if (error == dos::kOk) return;
  dos::CloseFile(file.Text.Handle);  // what is still buffered is dropped
  dos::DeleteFile(file.Path.View());
  runtime::RunError(error, where);
}

// One line with CR LF.
void Line(BatchFile& file, const ShortText& text, runtime::SourcePlace where = runtime::SourcePlace()) {
  Check(file, dos::WriteLine(file.Text, text.View()), where);
}

// The last line of a self-deleting file: no line end.
void LastLine(BatchFile& file, const ShortText& text, runtime::SourcePlace where = runtime::SourcePlace()) {
  Check(file, dos::WriteText(file.Text, text.View()), where);
}

ShortText DriveRoot(char driveLetter) {
  ShortText root;
  root += driveLetter;
  root += ":\\";
  return root;
}

// A failure to create the file is the run time's error report.
void Create(const ShortText& path, BatchFile& file, runtime::SourcePlace where = runtime::SourcePlace()) {
  file.Path = path;
  runtime::CheckIo(dos::CreateText(path.View(), file.Text), where);
}

void Close(BatchFile& file, runtime::SourcePlace where = runtime::SourcePlace()) {
  Check(file, dos::CloseText(file.Text), where);
}

}  // namespace

void WriteLaunchBatch(bool argument1Present, const ShortText& argument1, char driveLetter,
                      const ShortText& targetDir, const ShortText& demoName) {
  if (!argument1Present) return;
  const ShortText path = argument1 + kLaunchName;
  BatchFile file;
  Create(path, file);
  Line(file, "@echo off");
  Line(file, DriveRoot(driveLetter));
  Line(file, "chdir " + targetDir);
  Line(file, "command /c" + demoName);  // no blank between the switch and the name
  LastLine(file, "del " + path);
  Close(file);
}

void WriteDeinstallBatch(const ShortText& targetDir) {
  BatchFile file;
  Create(targetDir + "\\Deinstal.bat", file);
  Line(file, "@echo off");
  Line(file, "chdir ..");
  Line(file, targetDir + " /r");
  Close(file);
}

void WriteRemovalBatch(char driveLetter, const ShortText& targetDir, const ShortText& demoName) {
  const ShortText stars = "echo ************************************************";
  static_assert(sizeof "echo ************************************************" - 1 == 5 + 48);
  BatchFile file;
  Create(targetDir + ".bat", file);
  Line(file, "@echo off");
  Line(file, "if \"%1\" == \"/r\" goto remove");
  Line(file, DriveRoot(driveLetter));
  Line(file, "chdir " + targetDir);
  Line(file, demoName);
  Line(file, "goto end");
  Line(file, ":remove");
  Line(file, "chdir " + targetDir);
  Line(file, "if exist " + demoName + ".DFL goto nukem");
  Line(file, "goto trouble");
  Line(file, ":nukem");
  Line(file, "echo About to delete files for " + demoName + " demo");
  Line(file, "echo Press the CTRL and C keys together to cancel");
  Line(file, "echo For deletion:");
  Line(file, "pause");
  Line(file, "dir /w");
  Line(file, "del *.*");
  Line(file, "cd ..");
  Line(file, "rd " + targetDir);
  Line(file, "echo Demo: " + demoName + " has been removed");
  Line(file, "del " + targetDir + ".bat");
  // No "goto end" here: once the file has deleted itself nothing more is read.
  Line(file, ":trouble");
  Line(file, stars);
  Line(file, "echo The batch file cannot confirm that the files");
  Line(file, "echo to be deleted are the correct ones. Please");
  Line(file, "echo delete the demo manually to be on the safe side.");
  Line(file, stars);
  Line(file, ":end");
  Close(file);
}

bool WriteScratchBatch(const ShortText& scratchDir) {
  const ShortText path = scratchDir + kLaunchName;
  BatchFile file;
  file.Path = path;
  if (dos::CreateText(path.View(), file.Text) != dos::kOk) return false;  // the walk moves on
  Line(file, "@echo off");
  LastLine(file, "del " + path);
  Close(file);
  return true;
}
