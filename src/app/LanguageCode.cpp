#include "app/LanguageCode.h"

#include "app/AppIdentity.h"

#include <QCoroSignal>
#include <QLocale>
#include <QSettings>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace lumack::app {

namespace {

const QString kLanguagesKey = QStringLiteral("AppleLanguages");
const QString kStoredTagAccount = QStringLiteral("preferred_language_tag");

/// Lower-cased primary subtag: "zh-Hant-TW" gives "zh".
QString primaryLanguage(QStringView tag)
{
    return tag.toString().toLower().section(u'-', 0, 0);
}

/// The first entry of the preference when it is a list of texts only.
std::optional<QString> preferredAppLanguage(const QVariant &preference)
{
    QStringList entries;
    if (preference.typeId() == QMetaType::QStringList) {
        entries = preference.toStringList();
    } else if (preference.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : preference.toList()) {
            if (entry.typeId() != QMetaType::QString)
                return std::nullopt;
            entries.append(entry.toString());
        }
    } else {
        return std::nullopt;
    }
    if (entries.isEmpty() || entries.first().isEmpty())
        return std::nullopt;
    return primaryLanguage(entries.first());
}

} // namespace

QVariant SystemLanguageSources::appLanguagesPreference() const
{
    return QSettings().value(kLanguagesKey);
}

QCoro::Task<std::optional<QByteArray>> SystemLanguageSources::storedLanguageTagBytes()
{
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kBundleIdentifier));
    job.setAutoDelete(false);
    job.setKey(kStoredTagAccount);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job.binaryData();
}

QStringList SystemLanguageSources::systemLanguages() const
{
    return QLocale::system().uiLanguages();
}

QString SystemLanguageSources::regionCode() const
{
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory)
        return {};
    return QLocale::territoryToCode(territory);
}

std::optional<QString> normalizedLanguageTag(QStringView tag)
{
    if (tag.isEmpty())
        return std::nullopt;
    const QString language = primaryLanguage(tag);
    if (language == u"ko" || language == u"en")
        return language;
    return std::nullopt;
}

QString languageForRegion(const std::optional<QString> &region)
{
    if (!region || region->isEmpty())
        return QStringLiteral("ko");
    return region->toUpper() == u"KR" ? QStringLiteral("ko") : QStringLiteral("en");
}

QCoro::Task<std::optional<QString>> storedLanguageTag(LanguageSources &sources)
{
    const std::optional<QByteArray> bytes = co_await sources.storedLanguageTagBytes();
    if (!bytes)
        co_return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<QString> currentLanguageCode(LanguageSources &sources)
{
    if (const auto chosen = preferredAppLanguage(sources.appLanguagesPreference()))
        co_return *chosen;
    if (const auto stored = co_await storedLanguageTag(sources)) {
        if (const auto normalized = normalizedLanguageTag(*stored))
            co_return *normalized;
    }
    const QStringList system = sources.systemLanguages();
    if (!system.isEmpty()) {
        const QString first = system.first().toLower();
        if (first.startsWith(u"en"))
            co_return QStringLiteral("en");
        if (first.startsWith(u"ko"))
            co_return QStringLiteral("ko");
    }
    const QString region = sources.regionCode();
    co_return languageForRegion(region.isEmpty() ? std::nullopt : std::optional<QString>(region));
}

} // namespace lumack::app
