// The WAV output: a new file beside the target that takes the target's name
// only once it is complete, or the target itself where it is a device or
// standard output, which no new file could stand in for.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    FILE *f;             // open for writing, or null
    bool direct;         // f is the target itself
    bool unnamed;        // f has no name yet (O_TMPFILE)
    bool replaces;       // something stands under the target's name
    std::string target;  // the name the finished file takes (links resolved)
    std::string temp;    // the named new file, while one exists
};

// Opens the output for the name given on the command line: 0, or -1 with
// errno set and nothing created.
int open_output(const char *name, OutputFile *out);

// Closes the finished file and gives it the target's name: 0, or -1 with
// errno set, the new file removed and the target as it was.
int commit_output(OutputFile *out);

// Closes and removes the unfinished file; the target stays as it was.
void discard_output(OutputFile *out);
