// The line step when the library cannot get memory for the line above: it
// would take that line as empty and move the line as after an empty line;
// the step says out_of_memory instead, as the walk does.
#include <gtest/gtest.h>

#include <cerrno>

#include <reindent/walk.h>

#include "support/counting_heap.h"

namespace {

TEST(StepHeap, FailedAllocationOfTheLineAboveIsOutOfMemory)
{
    reindent::Settings settings;
    settings.rules = reindent::RuleSet::host; // the library's request allocates
    reindent::LineStep step;
    reindent::Outcome outcome;
    {
        HeapWatch failing(true);
        outcome = reindent::step_line(settings, reindent::start_state(settings), "x;", 5,
                                      "    begin", step);
    }
    EXPECT_EQ(outcome.status, reindent::Status::out_of_memory);
    EXPECT_EQ(outcome.error, ENOMEM);
    EXPECT_EQ(outcome.line, 5u);
    EXPECT_FALSE(step.changed);
    EXPECT_EQ(reindent::describe(outcome, settings), "Cannot allocate memory");
    // An empty line above needs no memory.
    {
        HeapWatch failing(true);
        outcome =
            reindent::step_line(settings, reindent::start_state(settings), "  x;", 5, "", step);
    }
    EXPECT_EQ(outcome.status, reindent::Status::ok);
    // With the memory there, the same line moves in under the BEGIN.
    outcome =
        reindent::step_line(settings, reindent::start_state(settings), "x;", 5, "    begin", step);
    EXPECT_EQ(outcome.status, reindent::Status::ok);
    EXPECT_EQ(step.white.text(), "        ");
}

} // namespace
