#include "app/LanguageCode.h"

#include <gtest/gtest.h>

namespace lumack::app {
namespace {

class FakeLanguageSources final : public LanguageSources
{
public:
    QVariant preference;
    std::optional<QByteArray> storedTag;
    QStringList system;
    QString region;

    QVariant appLanguagesPreference() const override { return preference; }
    QCoro::Task<std::optional<QByteArray>> storedLanguageTagBytes() override { co_return storedTag; }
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
        { "preference a single text is not a list", QVariant(u"ja"_qs), {}, {}, u"US"_qs, "en" },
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
} // namespace lumack::app
