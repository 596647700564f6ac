// The entry point of a program, around its own main: a program defines ProgramMain and links
// zv_os_entry, which defines the system's entry point and calls it.
//
// The arguments reach ProgramMain as the rest of the program takes text, in the ANSI code page:
// on POSIX the bytes as given; on Windows the wide command line converted exactly, so that a file
// name the code page can hold (Chinese in code page 936) arrives intact and one it cannot hold is
// refused, rather than turned into a look-alike that names another file: the program then ends
// with status 64 (EX_USAGE) and a line on standard error.
#pragma once

int ProgramMain(int argc, char** argv);
