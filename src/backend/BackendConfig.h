#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QUrl>

class QProcessEnvironment;
class QSettings;

namespace lumack::backend {

/// Which backend the application talks to.
///
/// Each of the two values comes from the first source that holds a non-empty one (surrounding
/// white space is dropped):
///   1. the environment: `LUMACK_SUPABASE_URL`, `LUMACK_SUPABASE_ANON_KEY`;
///   2. the settings file: keys `backend/supabaseUrl` and `backend/supabaseAnonKey`;
///   3. the build-time defaults, the CMake cache variables `LUMACK_DEFAULT_SUPABASE_URL` and
///      `LUMACK_DEFAULT_SUPABASE_ANON_KEY` (empty unless whoever builds sets them).
/// An empty URL selects the embedded local backend. The anonymous key is the project's public key;
/// it is never written to any message.
struct BackendConfig
{
    enum class Source { Unset, Environment, Settings, BuildDefault };

    static constexpr QLatin1StringView kUrlVariable { "LUMACK_SUPABASE_URL" };
    static constexpr QLatin1StringView kAnonKeyVariable { "LUMACK_SUPABASE_ANON_KEY" };
    static constexpr QLatin1StringView kUrlSetting { "backend/supabaseUrl" };
    static constexpr QLatin1StringView kAnonKeySetting { "backend/supabaseAnonKey" };

    QString supabaseUrl;
    Source urlSource = Source::Unset;
    QString anonKey;
    Source anonKeySource = Source::Unset;

    bool usesLocalBackend() const { return supabaseUrl.isEmpty(); }
    /// Empty when the configuration can be used; otherwise a readable reason naming where the bad
    /// value came from: a URL that is not an absolute http(s) URL, plain http to a host other than
    /// this machine (localhost, 127.0.0.0/8, ::1), or a URL without an anon key.
    QString problem() const;
    /// The parsed URL; meaningful only when `problem()` is empty and a URL is set.
    QUrl projectUrl() const { return QUrl(supabaseUrl, QUrl::StrictMode); }

    /// Resolves both values from the three sources; `defaults` stands for the build-time values
    /// (their `Source` fields are ignored).
    static BackendConfig resolve(
        const QProcessEnvironment &environment, const QSettings &settings, const BackendConfig &defaults);
    /// The build-time defaults alone, marked as `BuildDefault` where set.
    static BackendConfig buildDefaults();
    /// `resolve` with this process's environment and the build-time defaults.
    static BackendConfig load(const QSettings &settings);
};

/// Whether `host` (as QUrl gives it) names this machine: "localhost", an IPv4 address in
/// 127.0.0.0/8, or ::1. Plain http is allowed only to such a host, because nothing sent to it
/// leaves the machine.
bool isLoopbackHost(const QString &host);

} // namespace lumack::backend
