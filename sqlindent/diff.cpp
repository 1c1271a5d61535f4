#include "diff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <reindent/platform.h>

namespace sqlindent {
namespace {

// Bytes of a context line held in memory; a longer line is held in a
// temporary file, so that a few long lines of context cost no memory.
constexpr std::size_t context_memory = 64 * 1024;

// Writes a line of a hunk: its mark (' ', '-' or '+'), its bytes and
// terminator, or the marker for a last line without a newline.  Written in
// pieces rather than copied whole, so that a long line is never copied.
bool write_diff_line(OutputStream &out, char mark, std::string_view text,
                     std::string_view terminator)
{
    static constexpr std::string_view no_newline = "\n\\ No newline at end of file\n";
    const std::string_view end = terminator.empty() ? no_newline : terminator;
    return out.write(&mark, 1) && out.write(text.data(), text.size()) &&
           out.write(end.data(), end.size());
}

// A side of a hunk header; an empty side is named by the line before it.
std::string range(uint64_t first, uint64_t count)
{
    if (count == 0) {
        return std::to_string(first - 1) + ",0";
    }
    return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

// A file name as GNU diff writes it in a header: as it is, or in double
// quotes with C escapes when it holds a byte that would end or garble it.
std::string quoted_name(const std::string &name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        return name;
    }
    std::string out = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const char *escape = nullptr;
        switch (c) {
        case '\a': escape = "\\a"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\v': escape = "\\v"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: break;
        }
        if (escape != nullptr) {
            out += escape;
        } else if (byte < ' ' || byte >= 0x7f) {
            const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                  static_cast<char>('0' + ((byte >> 3) & 7)),
                                  static_cast<char>('0' + (byte & 7)), '\0'};
            out += octal;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar
// (month 1 to 12).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

// A header time stamp, local time to the nanosecond, with the offset from
// UTC of that moment as diff(1) writes it: 2026-12-24 05:06:04.277275805
// +0000.  The offset is worked out from the local time itself, as
// strftime's %z gives a zone's name on some systems.
std::string time_stamp(int64_t nanoseconds_since_epoch)
{
    constexpr int64_t second = 1000000000;
    int64_t seconds = nanoseconds_since_epoch / second;
    int64_t nanoseconds = nanoseconds_since_epoch % second;
    if (nanoseconds < 0) {
        nanoseconds += second;
        --seconds;
    }
    std::tm local{};
    if (!reindent::platform::local_time(seconds, local)) {
        return "1970-01-01 00:00:00.000000000 +0000";
    }
    const int64_t local_seconds =
        days_from_civil(int64_t{local.tm_year} + 1900, int64_t{local.tm_mon} + 1, local.tm_mday) *
            86400 +
        local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const int64_t offset = (local_seconds - seconds) / 60; // in minutes
    const int64_t size = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09lld %c%02lld%02lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<long long>(nanoseconds),
                  offset < 0 ? '-' : '+', static_cast<long long>(size / 60),
                  static_cast<long long>(size % 60));
    return text;
}

} // namespace

bool UnifiedDiff::add(const reindent::Line &line)
{
    if (!line.changed) {
        if (!end_run()) {
            return false;
        }
        std::unique_ptr<Spool> text = spare_context();
        if (!write_diff_line(*text, ' ', line.original, line.terminator)) {
            return false;
        }
        unchanged_.push_back(std::move(text));
        if (in_hunk_ && unchanged_.size() > 2 * context) {
            // Too far from the last change: the hunk ends with its context.
            if (!end_hunk(context)) {
                return false;
            }
        }
        while (!in_hunk_ && unchanged_.size() > context) {
            drop_context();
        }
        return true;
    }
    if (!in_hunk_) {
        start_hunk(line.number);
    }
    // The unchanged lines since the last change stay inside the hunk.
    const std::size_t between = unchanged_.size();
    for (std::size_t i = 0; i < between; ++i) {
        if (!context_to_body()) {
            return false;
        }
    }
    // A last line without a newline whose white space is all removed is no
    // line at all in the result: the result ends with the line above.
    const bool vanishes = line.result.empty() && line.terminator.empty();
    hunk_old_ += between + 1;
    hunk_new_ += between + (vanishes ? 0 : 1);
    return write_diff_line(body_, '-', line.original, line.terminator) &&
           (vanishes || write_diff_line(added_, '+', line.result, line.terminator));
}

std::unique_ptr<Spool> UnifiedDiff::spare_context()
{
    if (spare_.empty()) {
        return std::make_unique<Spool>(context_memory);
    }
    std::unique_ptr<Spool> spool = std::move(spare_.back());
    spare_.pop_back();
    return spool;
}

void UnifiedDiff::drop_context()
{
    std::unique_ptr<Spool> spool = std::move(unchanged_.front());
    unchanged_.pop_front();
    spool->clear();
    spare_.push_back(std::move(spool));
}

bool UnifiedDiff::context_to_body()
{
    bool out_failed = false;
    if (!unchanged_.front()->drain_to(body_, out_failed)) {
        return false;
    }
    drop_context();
    return true;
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
    hunk_old_ = 0;
    hunk_new_ = 0;
}

bool UnifiedDiff::end_run()
{
    bool out_failed = false;
    return added_.empty() || added_.drain_to(body_, out_failed);
}

bool UnifiedDiff::end_hunk(std::size_t trailing)
{
    for (std::size_t i = 0; i < trailing; ++i) {
        if (!context_to_body()) {
            return false;
        }
    }
    hunk_old_ += trailing;
    hunk_new_ += trailing;
    in_hunk_ = false;
    if (!header_written_) {
        header_written_ = true;
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::string name = quoted_name(name_);
        if (!out_.write("--- " + name + "\t" + time_stamp(original_time_) + "\n+++ " + name + "\t" +
                        time_stamp(now) + "\n")) {
            return false;
        }
    }
    bool out_failed = false;
    return out_.write("@@ -" + range(hunk_first_, hunk_old_) + " +" +
                      range(hunk_first_, hunk_new_) + " @@\n") &&
           body_.drain_to(out_, out_failed);
}

} // namespace sqlindent
