#pragma once

#include <QString>

#include <functional>

namespace lumack::signals {

/// Writes one diagnostic line ("[ClassName] what happened") to standard output. Lines never
/// carry secrets (tokens, verifiers, nonces). Main thread or any thread; each line is written
/// whole.
void writeDiagnosticLine(const QString &line);

/// Redirects diagnostic lines (tests capture them); an empty function restores standard output.
/// Returns the previous sink.
std::function<void(const QString &)> setDiagnosticSink(std::function<void(const QString &)> sink);

} // namespace lumack::signals
