#include "batches.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "modes.h"
#include "report.h"
#include <reindent/platform.h>
#include <reindent/pool.h>

namespace sqlindent {
namespace {

namespace platform = reindent::platform;

// A file's share of the spools' memory ahead of the head: the output of a
// file of a hundred KB or so, re-indented.
constexpr std::size_t spool_share = 160 * 1024;

// A run of files that one worker re-indents one after the other, so that
// many small files cost the pool little.  Until the batch is at the head of
// the output order, each file's output is spooled and kept with its report;
// from then on the worker writes straight to standard output and each file's
// messages go out as soon as the file is done.
class Batch {
public:
    // `spools`: the budget of the spools of every batch (Spool's total);
    // `kept`: the buffers they leave behind.
    Batch(std::size_t size, FileOutput &out, SpoolBudget &spools, SpoolMemory &kept) : out_(out)
    {
        for (std::size_t i = 0; i < size; ++i) {
            parts_.emplace_back(*this, spools, kept);
        }
    }

    std::size_t size() const { return parts_.size(); }
    OutputStream &output(std::size_t i) { return parts_[i]; }

    // On the worker: file i, shown as `name`, is done.
    void finish(std::size_t i, std::string name, FileReport report)
    {
        const std::lock_guard<std::mutex> guard(lock_);
        parts_[i].name = std::move(name);
        parts_[i].report = std::move(report);
        parts_[i].done = true;
        if (through_) {
            settle(parts_[i]);
        }
    }

    // On the pool's thread, once the batch is at the head: replays what is
    // spooled, files done with their messages, and lets the rest through.
    void at_head()
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (Part &part : parts_) {
            if (!part.broken && out_error_ == 0) {
                bool out_failed = false;
                if (!part.spool.drain_to(out_, out_failed)) {
                    (out_failed ? out_error_ : part.spool_error) = errno;
                    part.broken = !out_failed;
                }
            }
            if (!part.done) {
                break;
            }
            settle(part);
        }
        through_ = true;
        turn_.notify_all();
    }

    // Once every file is done and at_head() was called.
    int status() const { return status_; }
    int out_error() const { return out_error_; }

private:
    struct Part final : OutputStream {
        Part(Batch &whole, SpoolBudget &spools, SpoolMemory &kept)
            : batch(&whole), spool(spool_share, SpoolBudget::shared(), &spools, spool_share, &kept)
        {
        }
        using OutputStream::write;
        bool write(const char *data, std::size_t size) override
        {
            std::unique_lock<std::mutex> guard(batch->lock_);
            return batch->write(*this, data, size, guard);
        }

        Batch *batch = nullptr;
        std::string name;
        Spool spool;
        FileReport report;
        bool done = false;
        bool broken = false; // the spool failed: what it holds is dropped
        int spool_error = 0; // errno of that failure, if it came on reading it back
    };

    bool write(Part &part, const char *data, std::size_t size, std::unique_lock<std::mutex> &guard)
    {
        if (!through_ && !part.broken && out_error_ == 0) {
            if (part.spool.write(data, size)) {
                return true;
            }
            // No temporary file to spill to (a temporary folder that cannot
            // be written, say), or one that filled up: the file waits for
            // its turn, its spool replayed, then goes straight to the
            // output, as it would on one worker.
            turn_.wait(guard, [this] { return through_; });
        }
        if (part.broken || out_error_ != 0) {
            errno = part.broken ? (part.spool_error != 0 ? part.spool_error : EIO) : out_error_;
            return false;
        }
        if (!out_.write(data, size)) {
            out_error_ = errno;
            return false;
        }
        return true;
    }

    // A file done, everything before it written: its messages and status.
    void settle(Part &part)
    {
        FileReport &report = part.report;
        if (out_error_ != 0) {
            status_ = 2;
            return;
        }
        if (part.broken) {
            // Only the spool can have failed: a temporary file.
            const int error = part.spool_error != 0 ? part.spool_error : report.output_error;
            fail(report, part.name, spool_failure(error));
        }
        status_ = std::max(status_, report.status);
        if (!emit_messages(report, out_)) {
            out_error_ = errno;
        }
    }

    std::mutex lock_;
    std::condition_variable turn_; // a file that cannot spool waits for through_
    std::deque<Part> parts_;       // in place: a Part does not move
    FileOutput &out_;
    bool through_ = false;
    int out_error_ = 0;
    int status_ = 0;
};

} // namespace

int run_in_batches(const Options &options, unsigned jobs, FileOutput &standard_output,
                   bool &stdout_failed)
{
    // A batch ends at this many bytes of input, or files; batches are made
    // only when there are files enough to give every worker several.
    constexpr uint64_t batch_bytes = 64 * 1024;
    const std::size_t batch_files =
        std::clamp<std::size_t>(options.files.size() / (8 * std::size_t{jobs}), 1, 64);
    struct RingEntry {
        std::size_t first;
        std::unique_ptr<Batch> batch;
    };
    // Files are done about as fast as the one at the head: a few batches
    // more than the workers keep them all busy.
    const std::size_t count = options.files.size();
    const std::size_t window = 2 * std::size_t{jobs};
    // The batches ahead of the head spool their output, in memory up to a
    // share for each batch of the window, so that a folder of files of
    // ordinary size needs no temporary file.  A file's spool holds no more
    // than a share in memory: the output of a larger file goes on to a
    // temporary file, so that many large files take no more memory than a
    // folder of small ones.  The memory is taken only as
    // the spools fill.  (Made before the slots, whose spools give back to
    // it as they go.)
    SpoolBudget spools(std::max<std::size_t>(window * spool_share, 3 << 20));
    // The buffers of drained spools, for the files after them: at most what
    // the window's spools may hold at once, which they are then likely to
    // need again.
    SpoolMemory kept(Spool::small_growth, spool_share, window * spool_share);
    std::vector<RingEntry> slots(window);

    std::size_t next = 0; // the first file not yet in a batch
    int status = 0;
    reindent::OrderedJobs batches;
    batches.take = [&](std::size_t k) {
        if (next >= count) {
            return false;
        }
        const std::size_t first = next;
        uint64_t bytes = 0;
        while (next < count && next - first < batch_files && bytes < batch_bytes) {
            platform::FileInfo info;
            std::error_code error;
            // Standard input may be long; a file that cannot be read is soon done.
            bytes += options.files[next] == "-"                              ? batch_bytes
                     : platform::path_info(options.files[next], info, error) ? info.size
                                                                             : 0;
            ++next;
        }
        slots[k % window] =
            RingEntry{first, std::make_unique<Batch>(next - first, standard_output, spools, kept)};
        return true;
    };
    batches.work = [&](std::size_t k) {
        const RingEntry &slot = slots[k % window];
        for (std::size_t i = 0; i < slot.batch->size(); ++i) {
            const std::string &path = options.files[slot.first + i];
            slot.batch->finish(i, display_name(path, options),
                               process_file(path, options, slot.batch->output(i)));
        }
    };
    batches.at_head = [&](std::size_t k) { slots[k % window].batch->at_head(); };
    batches.deliver = [&](std::size_t k) {
        Batch &batch = *slots[k % window].batch;
        status = std::max(status, batch.status());
        if (batch.out_error() != 0) {
            report_stdout_failure(batch.out_error());
            stdout_failed = true;
            status = 2;
            return false;
        }
        slots[k % window].batch.reset();
        return true;
    };
    (void)reindent::run_ordered(jobs, window, batches);
    return status;
}

} // namespace sqlindent
