#pragma once

#include <QLatin1StringView>

// Values that peers (the backend, the phone application, other tools) or stored files read. They
// keep their historical spelling whatever this code base calls the concepts: changing one breaks a
// reader that is not part of this program.
namespace lumack::signals::wire {

/// `source` of every timeline event this application writes, and the device `platform`.
inline constexpr QLatin1StringView kSource { "mac" };
inline constexpr QLatin1StringView kDevicePlatform { "mac" };

/// Timeline categories.
inline constexpr QLatin1StringView kFocusCategory { "mac_app_focus" };
inline constexpr QLatin1StringView kPresenceCategory { "mac_user_active" };
inline constexpr QLatin1StringView kMeetingCategory { "mac_meeting" };

/// Signal source ids (liveness heartbeats and pauses).
inline constexpr QLatin1StringView kFocusSourceId { "mac.window_focus" };
inline constexpr QLatin1StringView kPresenceSourceId { "mac.idle" };

/// `activity_class` of computer-session rows.
inline constexpr QLatin1StringView kActiveUse { "active_use" };

/// Preference keys in the application's settings.
inline constexpr QLatin1StringView kFallbackDeviceIdKey { "PellamMac.fallbackDeviceId" };
/// Read with `settingsFlag` (absent is false) and never written: meetings are recorded only where
/// someone outside the application set it to true.
inline constexpr QLatin1StringView kMeetingEnabledKey { "Pellam.signal.meetingEnabled" };
/// Whether the recording consent was recorded on this machine (at the first sign-in).
inline constexpr QLatin1StringView kComputerUsageConsentShownKey { "Pellam.computerUsageConsentShown" };
/// The user's recording preference.
inline constexpr QLatin1StringView kComputerUsageEnabledKey { "Pellam.computerUsageEnabled" };
/// Whether the launch-at-login prompt was answered with the system left in the chosen state.
inline constexpr QLatin1StringView kLaunchAtLoginPromptAnsweredKey { "Pellam.launchAtLoginPromptAnswered" };
/// Written after every change of the start at login and never read: the state is the system's.
inline constexpr QLatin1StringView kLaunchAtLoginEnabledKey { "Pellam.launchAtLoginEnabled" };

/// The URL scheme of the sign-in callbacks.
inline constexpr QLatin1StringView kCallbackScheme { "ruvo-mac" };
/// Where the backend's OAuth sign-in returns the browser (registered with the project).
inline constexpr QLatin1StringView kOAuthRedirectUrl { "ruvo-mac://oauth/callback" };

/// Backend functions of the sign-in flows: Kakao access token to one-time token, and the target of
/// Apple's form post.
inline constexpr QLatin1StringView kKakaoAuthFunction { "kakao-auth" };
inline constexpr QLatin1StringView kAppleWebCallbackFunction { "apple-web-callback" };
/// The backend's names of the sign-in providers.
inline constexpr QLatin1StringView kGoogleProvider { "google" };
inline constexpr QLatin1StringView kAppleProvider { "apple" };

/// Kinds of outbox operations, as written in the outbox file.
inline constexpr QLatin1StringView kComputerSessionKind { "computerSession" };
inline constexpr QLatin1StringView kTimelineEventKind { "timelineEvent" };

/// Names of the process-activity effects in `lumack replay` output.
inline constexpr QLatin1StringView kBeginActivityEffect { "beginAppNapDefense" };
inline constexpr QLatin1StringView kEndActivityEffect { "endAppNapDefense" };

} // namespace lumack::signals::wire
