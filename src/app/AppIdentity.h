#pragma once

namespace lumack::app {

/// This application's reverse-DNS identifier: the secret-store service of its items and the
/// prefix of its single-instance names. A build-time setting (LUMACK_BUNDLE_IDENTIFIER).
inline constexpr char kBundleIdentifier[] = LUMACK_BUNDLE_IDENTIFIER;

} // namespace lumack::app
