#pragma once

#include "backend/BackendClient.h"
#include "signals/Instant.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace lumack::test {

/// One backend the contract cases run against, with the controls the cases need. Implement it
/// once per backend and add its factory to the instantiation list of BackendContractTest.cpp.
class BackendUnderTest
{
public:
    virtual ~BackendUnderTest() = default;

    /// A client allowed to read and write the rows of `userId` (a backend with row-level
    /// security answers each user's client with that user's token).
    virtual backend::BackendClient &clientFor(const QUuid &userId) = 0;
    /// Pins the instant the backend stamps as created_at and updated_at on the writes that follow.
    virtual void setNow(signals::Instant at) = 0;
};

struct BackendFactory
{
    std::string name; ///< the suffix of the test names
    std::function<std::unique_ptr<BackendUnderTest>()> make;
};

inline void PrintTo(const BackendFactory &factory, std::ostream *out)
{
    *out << factory.name;
}

} // namespace lumack::test
