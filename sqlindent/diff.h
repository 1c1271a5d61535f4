// A unified diff of a re-indented text against its original, built line by
// line as the walk goes.  A re-indent never adds or removes lines, so line n
// of the original always faces line n of the result and no search for a
// longest common subsequence is needed.  Hunks carry three lines of context
// and join when fewer than seven unchanged lines lie between two changes, as
// `diff -u` does.  Memory stays bounded: long hunks are spooled to disk.
// Headers are GNU diff's: the name (C-quoted if it holds white space, quotes,
// backslashes or bytes outside printable ASCII), a tab and a time stamp, so
// that `patch -p0` finds the file whatever its name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include <reindent/walk.h>

namespace sqlindent {

class UnifiedDiff {
public:
    // `name` goes into the --- and +++ header lines, with `original_time`
    // (the file's modification time, in nanoseconds since 1970-01-01 UTC) on
    // the first and the time of the diff on the second.
    UnifiedDiff(std::string name, int64_t original_time, OutputStream &out)
        : name_(std::move(name)), original_time_(original_time), out_(out)
    {
    }

    // Takes the next line of the walk.  False with errno set on failure.
    bool add(const reindent::Line &line);
    // Ends the last hunk.  False with errno set on failure.
    bool finish();

private:
    static constexpr std::size_t context = 3;

    void start_hunk(uint64_t first_changed);
    bool end_run();
    // Context lines: a spool for the next one, the oldest one dropped, or
    // moved into the hunk.
    std::unique_ptr<Spool> spare_context();
    void drop_context();
    bool context_to_body();
    bool end_hunk(std::size_t trailing);

    std::string name_;
    int64_t original_time_;
    OutputStream &out_;
    bool header_written_ = false;
    bool in_hunk_ = false;
    uint64_t hunk_first_ = 0; // first line of the open hunk
    uint64_t hunk_old_ = 0;   // lines of the original in the open hunk so far
    uint64_t hunk_new_ = 0;   // lines of the result in the open hunk so far
    Spool body_;              // the open hunk's lines
    Spool added_;             // the + lines of the current run of changes
    // Recent unchanged lines, formatted, one a spool; and spools to reuse.
    std::deque<std::unique_ptr<Spool>> unchanged_;
    std::vector<std::unique_ptr<Spool>> spare_;
};

} // namespace sqlindent
