// The mains of the three disk programs, which the overlay runs: each is
// what a program's main is (start the platform, run the sequence, turn its
// end into the exit code), under the program's own name.
#pragma once

int StarterMain(int argc, char** argv);  // launcher/starter_main.cpp
int DeployrMain(int argc, char** argv);  // installer/deployr_main.cpp
int CommandMain(int argc, char** argv);  // programs/command_main.cpp
