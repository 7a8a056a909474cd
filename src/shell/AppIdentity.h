#pragma once

namespace lumack::shell {

/// This application's reverse-DNS identifier: the secret-store service of its items and the
/// prefix of its single-instance names. A build-time setting (LUMACK_BUNDLE_IDENTIFIER).
inline constexpr char kBundleIdentifier[] = LUMACK_BUNDLE_IDENTIFIER;

/// The reverse-DNS identifier of the sibling application of the same family: of the two, only the
/// one launched last keeps running. A build-time setting (LUMACK_SIBLING_IDENTIFIER).
inline constexpr char kSiblingIdentifier[] = LUMACK_SIBLING_IDENTIFIER;

} // namespace lumack::shell
