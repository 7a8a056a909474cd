#include "backend/BackendConfig.h"

#include "backend/EndpointUrl.h"

#include <QProcessEnvironment>
#include <QSettings>

#include <algorithm>

#ifndef LUMACK_DEFAULT_SUPABASE_URL
#define LUMACK_DEFAULT_SUPABASE_URL ""
#endif
#ifndef LUMACK_DEFAULT_SUPABASE_ANON_KEY
#define LUMACK_DEFAULT_SUPABASE_ANON_KEY ""
#endif

namespace lumack::backend {

namespace {

struct Resolved
{
    QString value;
    BackendConfig::Source source = BackendConfig::Source::Unset;
};

Resolved firstOf(const QProcessEnvironment &environment, QLatin1StringView variable, const QSettings &settings,
    QLatin1StringView key, const QString &fallback)
{
    if (QString value = environment.value(variable).trimmed(); !value.isEmpty())
        return { value, BackendConfig::Source::Environment };
    if (QString value = settings.value(key).toString().trimmed(); !value.isEmpty())
        return { value, BackendConfig::Source::Settings };
    if (QString value = fallback.trimmed(); !value.isEmpty())
        return { value, BackendConfig::Source::BuildDefault };
    return {};
}

QString sourceName(BackendConfig::Source source, QLatin1StringView variable, QLatin1StringView key)
{
    switch (source) {
    case BackendConfig::Source::Environment:
        return QStringLiteral("the environment variable ") + variable;
    case BackendConfig::Source::Settings:
        return QStringLiteral("the setting ") + key;
    case BackendConfig::Source::BuildDefault:
        return QStringLiteral("the build-time default");
    case BackendConfig::Source::Unset:
        break;
    }
    return QStringLiteral("nowhere");
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host == u"localhost" || host == u"::1")
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts.first() != u"127")
        return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString &part) {
        bool number = false;
        const int value = part.toInt(&number);
        return number && value >= 0 && value <= 255 && !part.startsWith(u'+');
    });
}

QString BackendConfig::problem() const
{
    if (usesLocalBackend())
        return {};
    const QUrl url(supabaseUrl, QUrl::StrictMode);
    const bool web = url.scheme() == u"https" || url.scheme() == u"http";
    if (!url.isValid() || !web || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("The Supabase URL \"%1\" from %2 is not an absolute http(s) URL of a project")
            .arg(shownUrl(supabaseUrl), sourceName(urlSource, kUrlVariable, kUrlSetting));
    // The anon key and the user's token travel with every request: in clear text only to this machine.
    if (url.scheme() == u"http" && !isLoopbackHost(url.host()))
        return QStringLiteral("The Supabase URL \"%1\" from %2 uses plain http, which only a project on this machine "
                              "may use (localhost, 127.0.0.0/8, ::1): the anon key and the user's token would travel "
                              "unencrypted. Use https")
            .arg(shownUrl(supabaseUrl), sourceName(urlSource, kUrlVariable, kUrlSetting));
    if (anonKey.isEmpty())
        return QStringLiteral("A Supabase URL is set (from %1) but no anon key: set %2 or the setting %3")
            .arg(sourceName(urlSource, kUrlVariable, kUrlSetting), kAnonKeyVariable, kAnonKeySetting);
    return {};
}

BackendConfig BackendConfig::resolve(
    const QProcessEnvironment &environment, const QSettings &settings, const BackendConfig &defaults)
{
    const Resolved url = firstOf(environment, kUrlVariable, settings, kUrlSetting, defaults.supabaseUrl);
    const Resolved key = firstOf(environment, kAnonKeyVariable, settings, kAnonKeySetting, defaults.anonKey);
    return BackendConfig { url.value, url.source, key.value, key.source };
}

BackendConfig BackendConfig::buildDefaults()
{
    BackendConfig defaults;
    defaults.supabaseUrl = QStringLiteral(LUMACK_DEFAULT_SUPABASE_URL);
    defaults.anonKey = QStringLiteral(LUMACK_DEFAULT_SUPABASE_ANON_KEY);
    if (!defaults.supabaseUrl.isEmpty())
        defaults.urlSource = Source::BuildDefault;
    if (!defaults.anonKey.isEmpty())
        defaults.anonKeySource = Source::BuildDefault;
    return defaults;
}

BackendConfig BackendConfig::load(const QSettings &settings)
{
    return resolve(QProcessEnvironment::systemEnvironment(), settings, buildDefaults());
}

} // namespace lumack::backend
