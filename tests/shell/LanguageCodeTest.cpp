#include "shell/LanguageCode.h"
#include "support/AwaitTask.h"

#include <QCoroTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace lumack::shell {
namespace {

using namespace std::chrono_literals;

/// The stored tag as a keyring gives it: at once, or after a prompt that takes `delay`. Touches
/// nothing of the sources once suspended, as the contract asks.
QCoro::Task<std::optional<QByteArray>> answerAfter(std::optional<QByteArray> tag, std::chrono::milliseconds delay)
{
    if (delay > 0ms)
        co_await QCoro::sleepFor(delay);
    co_return tag;
}

class FakeLanguageSources final : public LanguageSources
{
public:
    QVariant preference;
    std::optional<QByteArray> storedTag;
    std::chrono::milliseconds storedTagDelay { 0 };
    QStringList system;
    QString region;

    QVariant appLanguagesPreference() const override { return preference; }
    QCoro::Task<std::optional<QByteArray>> storedLanguageTagBytes() override
    {
        return answerAfter(storedTag, storedTagDelay);
    }
    QStringList systemLanguages() const override { return system; }
    QString regionCode() const override { return region; }
};

TEST(LanguageCode, FirstRuleThatAnswersDecides)
{
    struct Case
    {
        const char *label;
        QVariant preference;
        std::optional<QByteArray> storedTag;
        QStringList system;
        QString region;
        const char *expected;
    };
    const QVariant none;
    const Case cases[] = {
        { "preference ko-KR", QStringList { u"ko-KR"_qs, u"en"_qs }, "en", { u"en-US"_qs }, u"US"_qs, "ko" },
        { "preference en", QStringList { u"en"_qs }, "ko", { u"ko"_qs }, u"KR"_qs, "en" },
        { "preference ja-JP is taken as is", QStringList { u"ja-JP"_qs }, {}, {}, {}, "ja" },
        { "preference zh-Hant-TW", QStringList { u"zh-Hant-TW"_qs }, {}, {}, {}, "zh" },
        { "preference as a variant list of texts", QVariantList { u"EN-gb"_qs }, {}, {}, {}, "en" },
        { "preference with a non-text entry is skipped", QVariantList { u"ja"_qs, 5 }, "en-US", {}, {}, "en" },
        { "preference a single text, as a settings file gives back a one-entry list", QVariant(u"ja-JP"_qs), {}, {},
            u"US"_qs, "ja" },
        { "preference an empty text", QVariant(QString()), {}, {}, u"US"_qs, "en" },
        { "preference a number", QVariant(5), {}, {}, u"US"_qs, "en" },
        { "preference with an empty first entry", QStringList { QString(), u"ja"_qs }, {}, {}, u"KR"_qs, "ko" },
        { "empty preference list", QStringList {}, "en-US", {}, {}, "en" },
        { "stored en-US", none, "en-US", { u"ko-KR"_qs }, u"KR"_qs, "en" },
        { "stored fr is ignored", none, "fr", { u"ko-KR"_qs }, u"US"_qs, "ko" },
        { "stored empty is ignored", none, "", { u"en-US"_qs }, u"KR"_qs, "en" },
        { "stored invalid UTF-8 is ignored", none, QByteArray("\xff\xfe", 2), {}, u"US"_qs, "en" },
        { "system en-GB", none, {}, { u"en-GB"_qs, u"ko"_qs }, u"KR"_qs, "en" },
        { "system ko-KR", none, {}, { u"ko-KR"_qs }, u"US"_qs, "ko" },
        { "system de falls to region US", none, {}, { u"de-DE"_qs }, u"US"_qs, "en" },
        { "region KR", none, {}, {}, u"KR"_qs, "ko" },
        { "region kr in lower case", none, {}, {}, u"kr"_qs, "ko" },
        { "region US", none, {}, {}, u"US"_qs, "en" },
        { "no region", none, {}, {}, {}, "ko" },
    };
    for (const Case &c : cases) {
        FakeLanguageSources sources;
        sources.preference = c.preference;
        sources.storedTag = c.storedTag;
        sources.system = c.system;
        sources.region = c.region;
        EXPECT_EQ(QCoro::waitFor(currentLanguageCode(sources)).toStdString(), c.expected) << c.label;
    }
}

TEST(LanguageCode, AStoredTagLookupThatHangsIsGivenUpAfterTwoSeconds)
{
    struct Case
    {
        const char *label;
        std::chrono::milliseconds answerAfter;
        const char *expected;
    };
    // A locked keyring prompts and answers only when the person does, or never.
    const Case cases[] = {
        { "an answer within the limit counts", 300ms, "ko" },
        { "a later answer is not waited for: the next rule decides", 3000ms, "en" },
    };
    for (const Case &c : cases) {
        FakeLanguageSources sources;
        sources.storedTag = "ko-KR";
        sources.storedTagDelay = c.answerAfter;
        sources.system = { u"en-US"_qs };
        EXPECT_EQ(test::awaitTask(currentLanguageCode(sources)).toStdString(), c.expected) << c.label;
        // The lookup given up on still runs; it must end before the next case (or the process) does.
        QCoro::waitFor(QCoro::sleepFor(c.answerAfter));
    }
}

// The preference as the settings file of another run holds it: a one-entry list comes back as plain text.
TEST(LanguageCode, ThePreferenceSurvivesASettingsFileWrittenByAnotherProcess)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString file = QSettings().fileName();
    ASSERT_TRUE(file.startsWith(config.path())) << file.toStdString();

    struct Case
    {
        const char *label;
        QStringList written;
        const char *expected;
    };
    const Case cases[] = {
        { "one entry", { u"ja-JP"_qs }, "ja" },
        { "two entries", { u"ko-KR"_qs, u"en"_qs }, "ko" },
    };
    for (const Case &c : cases) {
        QProcess writer;
        writer.start(QStringLiteral(LUMACK_SETTINGS_WRITER), QStringList { file, u"AppleLanguages"_qs } + c.written);
        ASSERT_TRUE(writer.waitForFinished(10000)) << c.label;
        ASSERT_EQ(writer.exitCode(), 0) << c.label << ": " << writer.readAllStandardError().constData();

        FakeLanguageSources fallback;
        SystemLanguageSources system;
        fallback.preference = system.appLanguagesPreference();
        fallback.system = { u"en-US"_qs };
        EXPECT_EQ(test::awaitTask(currentLanguageCode(fallback)).toStdString(), c.expected)
            << c.label << ": read back as " << fallback.preference.toString().toStdString();
        QFile::remove(file);
    }
}

TEST(LanguageCode, HelpersNormaliseTags)
{
    EXPECT_EQ(normalizedLanguageTag(u"KO-kr"), u"ko"_qs);
    EXPECT_EQ(normalizedLanguageTag(u"en"), u"en"_qs);
    EXPECT_FALSE(normalizedLanguageTag(u"english"));
    EXPECT_FALSE(normalizedLanguageTag(u""));
    EXPECT_EQ(languageForRegion(std::nullopt), u"ko"_qs);
    EXPECT_EQ(languageForRegion(u"JP"_qs), u"en"_qs);
}

} // namespace
} // namespace lumack::shell
