#include "diff.h"

#include <algorithm>

namespace sqlindent {
namespace {

// A line of a hunk: its mark (' ', '-' or '+'), its bytes and terminator, and
// the marker for a last line without a newline.
std::string diff_line(char mark, std::string_view text, std::string_view terminator)
{
    std::string out;
    out.reserve(text.size() + terminator.size() + 2);
    out += mark;
    out.append(text);
    if (terminator.empty()) {
        out += "\n\\ No newline at end of file\n";
    } else {
        out.append(terminator);
    }
    return out;
}

std::string range(uint64_t first, uint64_t count)
{
    return count == 1 ? std::to_string(first)
                      : std::to_string(first) + "," + std::to_string(count);
}

} // namespace

bool UnifiedDiff::add(const Line &line)
{
    if (!line.changed) {
        if (!end_run()) {
            return false;
        }
        unchanged_.push_back(diff_line(' ', line.original, line.terminator));
        if (in_hunk_ && unchanged_.size() > 2 * context) {
            // Too far from the last change: the hunk ends with its context.
            if (!end_hunk(context)) {
                return false;
            }
        }
        while (!in_hunk_ && unchanged_.size() > context) {
            unchanged_.pop_front();
        }
        return true;
    }
    if (!in_hunk_) {
        start_hunk(line.number);
    }
    // The unchanged lines since the last change stay inside the hunk.
    for (const std::string &text : unchanged_) {
        if (!body_.write(text)) {
            return false;
        }
    }
    hunk_lines_ += unchanged_.size() + 1;
    unchanged_.clear();
    return body_.write(diff_line('-', line.original, line.terminator)) &&
           added_.write(diff_line('+', line.result, line.terminator));
}

bool UnifiedDiff::finish()
{
    if (!end_run()) {
        return false;
    }
    return !in_hunk_ || end_hunk(std::min(unchanged_.size(), context));
}

void UnifiedDiff::start_hunk(uint64_t first_changed)
{
    in_hunk_ = true;
    hunk_first_ = first_changed - unchanged_.size();
    hunk_lines_ = 0;
}

bool UnifiedDiff::end_run()
{
    bool out_failed = false;
    return added_.empty() || added_.drain_to(body_, out_failed);
}

bool UnifiedDiff::end_hunk(std::size_t trailing)
{
    for (std::size_t i = 0; i < trailing; ++i) {
        if (!body_.write(unchanged_.front())) {
            return false;
        }
        unchanged_.pop_front();
    }
    hunk_lines_ += trailing;
    in_hunk_ = false;
    if (!header_written_) {
        header_written_ = true;
        if (!out_.write("--- " + name_ + "\n+++ " + name_ + "\n")) {
            return false;
        }
    }
    const std::string lines = range(hunk_first_, hunk_lines_);
    bool out_failed = false;
    return out_.write("@@ -" + lines + " +" + lines + " @@\n") && body_.drain_to(out_, out_failed);
}

} // namespace sqlindent
