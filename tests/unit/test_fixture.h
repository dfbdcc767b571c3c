// What most unit tests share: a fresh run state with its work window, a
// message sink that records instead of printing, and temporary files under
// $TMPDIR that the test removes again.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pelko.h"

// Environment variables that a test sets case by case (a null value unsets
// one), put back as they were however the test ends.
class VariablesForCases {
   public:
    explicit VariablesForCases(std::vector<const char *> names) : names_(std::move(names)) {
        for (const char *name : names_) {
            const char *v = getenv(name);
            had_.push_back(v != nullptr);
            saved_.push_back(v ? v : "");
        }
    }
    ~VariablesForCases() {
        for (size_t i = 0; i < names_.size(); i++)
            set_one(names_[i], had_[i] ? saved_[i].c_str() : nullptr);
    }
    void set(const std::vector<const char *> &values) {
        for (size_t i = 0; i < names_.size() && i < values.size(); i++)
            set_one(names_[i], values[i]);
    }

   private:
    static void set_one(const char *name, const char *value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::vector<const char *> names_;
    std::vector<bool> had_;
    std::vector<std::string> saved_;
};

// The names in dir that are partial files.
inline std::vector<std::string> partial_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, ".pelko\001", 7) == 0) names.push_back(e->d_name);
    closedir(d);
    return names;
}

// The main thread's record, with the facts of the member as a test set them
// in G (its local header and entry), as prepare_member would copy them.
inline MemberWork *current_work() {
    G.work.m.local = G.local_header;
    memcpy(G.work.m.filename, G.filename, sizeof G.work.m.filename);
    if (G.current_entry) {
        G.work.m.entry = *G.current_entry;
        G.work.m.entry_ref = G.current_entry;
    }
    return &G.work;
}

// Everything the sink was handed since the last clear.
inline std::string said;             // as the console shows it, line-end flags applied
inline std::vector<int> said_flags;  // the flag word of each message
inline std::string said_errors;      // the text of the messages flagged msg_error

inline void clear_said() {
    said.clear();
    said_flags.clear();
    said_errors.clear();
}

// Records what PelkoMessagePrnt would print, by its line rules: msg_end_line
// ends an unfinished line, msg_fresh_line starts a new one when the last
// output did not end its line. Keeps G.at_line_start as the real sink does.
inline int capture_sink(Globals *g, const uch *text, unsigned long length, int flags) {
    std::string piece((const char *)text, length);
    if ((flags & msg_end_line) && (piece.empty() ? !g->at_line_start : piece.back() != '\n'))
        piece += '\n';
    if ((flags & msg_fresh_line) && !g->at_line_start) {
        said += '\n';
        g->at_line_start = 1;
    }
    said += piece;
    said_flags.push_back(flags);
    if (flags & msg_error) said_errors += piece;
    if (!piece.empty()) g->at_line_start = piece.back() == '\n';
    return 0;
}

// A fresh run state for each test: the work window allocated, the sink
// capturing, and names and text treated by the byte rules of an ISO 8859-1
// host whatever the locale. TearDown releases what the run state points to
// through the program's own release point, so a test may leave buffers
// allocated there.
class PelkoTest : public ::testing::Test {
   protected:
    void SetUp() override {
        set_host_utf8(0);
        globalsCtor();
        G.work.dec.window = (uch *)calloc(WINDOW_ALLOCATION, 1);
        G.message_sink = capture_sink;
        clear_said();
    }
    void TearDown() override {
        for (char *&note : G.filenotes) {
            free(note);
            note = nullptr;
        }
        free_G_buffers();
        globalsCtor();
        set_host_utf8(-1);
    }
    // Between the cases of a table: everything the last case left is
    // released and the test starts afresh, as the next test would.
    void start_over() {
        TearDown();
        SetUp();
    }
};

// Temporary files and directories under $TMPDIR (else /tmp), named
// stem-XXXXXX. The caller removes them.
inline std::string temp_template(const char *stem) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
}

inline std::string temp_file(const char *stem) {
    std::string path = temp_template(stem);
    int fd = mkstemp(&path[0]);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) close(fd);
    return path;
}

inline std::string temp_dir(const char *stem) {
    std::string path = temp_template(stem);
    EXPECT_NE(mkdtemp(&path[0]), nullptr) << path;
    return path;
}
