// The hand-over from a shared run to the coroutines that wait for it.

#include "backend/supabase/FlightSignal.h"
#include "support/SpinUntil.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumack::backend {
namespace {

using namespace std::chrono_literals;

struct Heard
{
    int resumes = 0;
    std::exception_ptr error;
};

QCoro::Task<void> waitFor(FlightSignal &flight, Heard &heard)
{
    heard.error = (co_await flight.landed()).error;
    ++heard.resumes;
}

std::string messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    }
}

// Runs can land back to back before a waiter's turn comes (a store that writes at once): each
// waiter resumes once, with the outcome of the run it waited for, and later waiters with theirs.
TEST(FlightSignalTest, EachWaiterResumesOnceWithTheOutcomeOfItsOwnRun)
{
    FlightSignal flight;
    Heard first;
    Heard second;
    Heard late;
    QCoro::Task<void> a = waitFor(flight, first);
    QCoro::Task<void> b = waitFor(flight, second);
    flight.land(FlightOutcome { std::make_exception_ptr(std::runtime_error("first run")) });
    QCoro::Task<void> c = waitFor(flight, late);
    flight.land(FlightOutcome {});
    flight.land(FlightOutcome { std::make_exception_ptr(std::runtime_error("nobody waits for this one")) });
    EXPECT_EQ(first.resumes + second.resumes + late.resumes, 0) << "resumed inside land";

    ASSERT_TRUE(test::spinUntil([&] { return first.resumes && second.resumes && late.resumes; }));
    test::spinUntil([] { return false; }, 50ms);
    for (const Heard *heard : { &first, &second }) {
        EXPECT_EQ(heard->resumes, 1);
        ASSERT_TRUE(heard->error);
        EXPECT_EQ(messageOf(heard->error), "first run");
    }
    EXPECT_EQ(late.resumes, 1);
    EXPECT_FALSE(late.error);
}

} // namespace
} // namespace lumack::backend
