#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace lumack::signals {

/// Canonical UUID text: upper-case hexadecimal with hyphens, no braces.
QString uuidText(const QUuid &id);
/// Parses canonical UUID text (8-4-4-4-12 hexadecimal digits of either case, no braces).
std::optional<QUuid> uuidFromText(QStringView text);

/// Source of fresh client identifiers for sessions and segments. Injected so that traces and
/// tests can be reproduced; production uses random (version 4) UUIDs.
class ClientIdGenerator
{
public:
    virtual ~ClientIdGenerator() = default;
    virtual QUuid next() = 0;
};

class RandomClientIds final : public ClientIdGenerator
{
public:
    QUuid next() override;
    /// The process-wide instance used when no generator is passed.
    static RandomClientIds &shared();
};

/// The n-th call returns the UUID whose 128-bit value is n (00000000-0000-0000-0000-000000000001, ...).
class SequentialClientIds final : public ClientIdGenerator
{
public:
    QUuid next() override;

private:
    std::uint64_t m_count = 0;
};

} // namespace lumack::signals
