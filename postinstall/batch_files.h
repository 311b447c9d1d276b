// The batch files left behind after an installation: the launch batch that
// starts the demo once, the de-installation batch in the demo directory,
// the removal batch beside it, and the scratch batch that starter leaves on
// the search path. Each file is created anew; every line ends with CR LF
// except the self-deleting last line of the launch and scratch batches.
// When writing or closing one fails, the partial file is deleted before the
// run time's error report ends the program: no batch file is left cut short.
//
// The installer owns the values these files are made of; it passes them in
// (this room does not see the installer's state).
#pragma once

#include "support/short_text.h"

// The launch batch argument1 + "zephyr_q.bat" (argument1 is a plain prefix):
// changes to the demo directory, runs the demo through a second command
// interpreter and deletes itself. Nothing is written when the installer had
// no argument 1. A failure ends the program with the run time's error report.
void WriteLaunchBatch(bool argument1Present, const ShortText& argument1, char driveLetter,
                      const ShortText& targetDir, const ShortText& demoName);

// TargetDir + "\Deinstal.bat": hands over to the removal batch with "/r".
void WriteDeinstallBatch(const ShortText& targetDir);

// TargetDir + ".bat" in the destination root: starts the demo, or with "/r"
// deletes the demo directory when the removal marker DemoName + ".DFL" is there.
void WriteRemovalBatch(char driveLetter, const ShortText& targetDir, const ShortText& demoName);

// The scratch batch scratchDir + "zephyr_q.bat", which only deletes itself.
// False (and nothing written) when the file cannot be created; once it is
// created, a failure to write or close it ends the program with the run
// time's error report.
bool WriteScratchBatch(const ShortText& scratchDir);
