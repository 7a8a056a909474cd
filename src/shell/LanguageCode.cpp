#include "shell/LanguageCode.h"

#include "shell/AppIdentity.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoroSignal>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

#include <memory>

namespace lumack::shell {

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
    if (preference.typeId() == QMetaType::QString) {
        // A settings file writes a list of one entry as that entry and reads it back as plain text.
        entries = { preference.toString() };
    } else if (preference.typeId() == QMetaType::QStringList) {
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

/// The answer of one stored-tag lookup, handed from the task that awaits the lookup to whoever
/// still waits for it.
class StoredTagAnswer final : public QObject
{
    Q_OBJECT
public:
    bool given() const { return m_given; }
    const std::optional<QByteArray> &bytes() const { return m_bytes; }
    void give(std::optional<QByteArray> bytes)
    {
        m_bytes = std::move(bytes);
        m_given = true;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();

private:
    std::optional<QByteArray> m_bytes;
    bool m_given = false;
};

QCoro::Task<void> relay(QCoro::Task<std::optional<QByteArray>> lookup, std::shared_ptr<StoredTagAnswer> answer)
{
    answer->give(co_await std::move(lookup));
}

/// The lookup in flight in the secret store, if any; shared by every call while it waits.
QPointer<QKeychain::ReadPasswordJob> &lookupInFlight()
{
    static QPointer<QKeychain::ReadPasswordJob> job;
    return job;
}

} // namespace

QVariant SystemLanguageSources::appLanguagesPreference() const
{
    return QSettings().value(kLanguagesKey);
}

QCoro::Task<std::optional<QByteArray>> SystemLanguageSources::storedLanguageTagBytes()
{
    QPointer<QKeychain::ReadPasswordJob> job = lookupInFlight();
    if (!job) {
        // Deletes itself once finished, after its receivers (this task among them) have read it.
        job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kBundleIdentifier));
        job->setAutoDelete(true);
        job->setKey(kStoredTagAccount);
        lookupInFlight() = job;
        // Connected first, so a call made after the answer starts a lookup of its own.
        QObject::connect(job, &QKeychain::Job::finished, job, [] { lookupInFlight().clear(); });
        job->start();
    }
    co_await qCoro(job.data(), &QKeychain::Job::finished);
    if (!job || job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->binaryData();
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
    // The lookup runs in a task of its own so that waiting for it can end without it.
    const auto answer = std::make_shared<StoredTagAnswer>();
    tasks::startDetached(relay(sources.storedLanguageTagBytes(), answer), lcApp(), "LanguageCode");
    if (!answer->given())
        co_await qCoro(answer.get(), &StoredTagAnswer::answered, kStoredTagTimeout);
    if (!answer->given())
        co_return std::nullopt;
    const std::optional<QByteArray> &bytes = answer->bytes();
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

} // namespace lumack::shell

#include "LanguageCode.moc"
