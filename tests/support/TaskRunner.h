#pragma once

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace lumack::test {

namespace detail {

template<typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<> struct Outcome<void>
{
    std::exception_ptr error;
};

template<typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace detail

/// Runs `task` to completion on a nested event loop and returns its result or rethrows what it
/// threw. (QCoro::waitFor alone never returns when the task throws.)
template<typename T> T runTask(QCoro::Task<T> task)
{
    detail::Outcome<T> outcome = QCoro::waitFor(detail::capture(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

/// The exception of type `E` that `task` throws; nothing (and a test failure) when it completes
/// or throws something else.
template<typename E, typename T> std::optional<E> thrownBy(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "threw another exception: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "completed without throwing";
    return std::nullopt;
}

} // namespace lumack::test
