#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <optional>

namespace lumack::shell {

/// Where the application's language comes from. Evaluated anew at every call: nothing is cached,
/// so a changed preference or keychain item takes effect at the next call.
class LanguageSources
{
public:
    virtual ~LanguageSources() = default;
    /// The "AppleLanguages" preference as stored (absent: an invalid QVariant).
    virtual QVariant appLanguagesPreference() const = 0;
    /// The UTF-8 bytes of the secret-store item "preferred_language_tag" of this application;
    /// nothing when there is none or it cannot be read. Never throws. The caller stops waiting
    /// after `kStoredTagTimeout` (a locked store may prompt and never answer) and drops a later
    /// answer, so the task may run on after the sources object is gone: it must not touch the
    /// object after its first suspension.
    virtual QCoro::Task<std::optional<QByteArray>> storedLanguageTagBytes() = 0;
    /// The system's preferred UI languages, most preferred first.
    virtual QStringList systemLanguages() const = 0;
    /// The current locale's region code (e.g. "KR"); empty when the locale has none.
    virtual QString regionCode() const = 0;
};

/// How long `currentLanguageCode` waits for the stored tag before the next rule applies.
inline constexpr std::chrono::milliseconds kStoredTagTimeout { 2000 };

/// The real sources: the user's settings file, the Secret Service (read only), the system locale.
/// A lookup of the stored tag that is still waiting for the secret store is shared by later
/// calls rather than repeated, so a locked store prompts once, not once per call. Main thread.
class SystemLanguageSources final : public LanguageSources
{
public:
    QVariant appLanguagesPreference() const override;
    QCoro::Task<std::optional<QByteArray>> storedLanguageTagBytes() override;
    QStringList systemLanguages() const override;
    QString regionCode() const override;
};

/// The application's lower-case language code ("ko", "en", or any language the user chose in the
/// application's own preference), by the first rule that gives one: the application's language
/// preference (a list of texts, or a single text, which is how a settings file gives back a list of
/// one); the stored tag when it is Korean or English and arrives within `kStoredTagTimeout`; the
/// system's first UI language when it is Korean or English; the locale's region.
QCoro::Task<QString> currentLanguageCode(LanguageSources &sources);

/// The stored tag as text, or nothing when absent, not UTF-8 or not there within `kStoredTagTimeout`.
QCoro::Task<std::optional<QString>> storedLanguageTag(LanguageSources &sources);

/// "ko" or "en" for a tag whose primary language is one of them; nothing otherwise.
std::optional<QString> normalizedLanguageTag(QStringView tag);

/// "ko" for region KR or no region, "en" for any other region.
QString languageForRegion(const std::optional<QString> &region);

} // namespace lumack::shell
