// An ordered pool of worker threads: jobs numbered 0, 1, 2, ... are taken up
// in order by a few workers, done at once, and delivered in the order they
// were taken up, on the thread that runs the pool.  The walk in pieces uses
// it for the pieces of one input, sqlindent for several files at once.
#pragma once

#include <cstddef>
#include <functional>

namespace reindent {

struct OrderedJobs {
    // On a worker, one call at a time and in order of k: takes up job k.
    // False when there is no job k; the jobs end there.
    std::function<bool(std::size_t k)> take;
    // On a worker, after take(k): does job k.  Calls for different jobs run
    // at once.
    std::function<void(std::size_t k)> work;
    // On the pool's thread, once job k has been taken up and is the next to
    // be delivered (at the head of the order), whether or not it is done.
    // May be empty.
    std::function<void(std::size_t k)> at_head;
    // On the pool's thread, in order of k, once job k is done: delivers its
    // result.  False stops the pool: no job is taken up after that, and those
    // under way are finished but not delivered.
    std::function<bool(std::size_t k)> deliver;
};

// Runs the jobs on up to `threads` workers, with at most `window` jobs (at
// least 1) taken up and not yet delivered, so that a caller's per-job state
// can live in a ring of `window` slots indexed k % window.  With `threads`
// below 2, or when no thread can be started, every job runs on the calling
// thread, one after the other.  Returns false if deliver stopped the pool.
bool run_ordered(unsigned threads, std::size_t window, const OrderedJobs &jobs);

// The same for jobs quick to take up (take does no reading): no thread
// takes them up for the others.  Each of `threads` workers takes up the next
// job itself (each in its turn, so take still runs one call at a time in
// order of k) and does it; the calling thread only delivers, waiting for each job
// in turn to be done.  at_head, when given, may then come only once the job
// is done.
bool run_claimed(unsigned threads, std::size_t window, const OrderedJobs &jobs);

} // namespace reindent
