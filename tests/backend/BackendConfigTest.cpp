#include "backend/BackendConfig.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::backend {
namespace {

using Source = BackendConfig::Source;

class BackendConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(directory.isValid()); }

    QSettings settings() const
    {
        return QSettings(directory.filePath(QStringLiteral("lumack.conf")), QSettings::IniFormat);
    }

    QTemporaryDir directory;
};

TEST_F(BackendConfigTest, EachValueComesFromTheFirstSourceThatHasOne)
{
    struct Case
    {
        const char *label;
        const char *environmentUrl;
        const char *environmentKey;
        const char *settingsUrl;
        const char *settingsKey;
        const char *defaultUrl;
        const char *defaultKey;
        const char *expectedUrl;
        Source urlSource;
        const char *expectedKey;
        Source keySource;
    };
    const Case cases[] = {
        { "nothing anywhere: the local backend", nullptr, nullptr, nullptr, nullptr, "", "", "", Source::Unset, "",
            Source::Unset },
        { "build defaults alone", nullptr, nullptr, nullptr, nullptr, "https://built.example", "built-key",
            "https://built.example", Source::BuildDefault, "built-key", Source::BuildDefault },
        { "settings over build defaults", nullptr, nullptr, "https://set.example", "set-key", "https://built.example",
            "built-key", "https://set.example", Source::Settings, "set-key", Source::Settings },
        { "environment over settings", "https://env.example", "env-key", "https://set.example", "set-key", "", "",
            "https://env.example", Source::Environment, "env-key", Source::Environment },
        { "each value on its own", "https://env.example", nullptr, nullptr, "set-key", "", "built-key",
            "https://env.example", Source::Environment, "set-key", Source::Settings },
        { "empty and blank values fall through", "", "  ", " ", "", "https://built.example", "built-key",
            "https://built.example", Source::BuildDefault, "built-key", Source::BuildDefault },
        { "surrounding white space dropped", " https://env.example\n", nullptr, nullptr, "\tset-key ", "", "",
            "https://env.example", Source::Environment, "set-key", Source::Settings },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QProcessEnvironment environment;
        if (c.environmentUrl)
            environment.insert(BackendConfig::kUrlVariable, QString::fromUtf8(c.environmentUrl));
        if (c.environmentKey)
            environment.insert(BackendConfig::kAnonKeyVariable, QString::fromUtf8(c.environmentKey));
        QSettings file = settings();
        file.clear();
        if (c.settingsUrl)
            file.setValue(BackendConfig::kUrlSetting, QString::fromUtf8(c.settingsUrl));
        if (c.settingsKey)
            file.setValue(BackendConfig::kAnonKeySetting, QString::fromUtf8(c.settingsKey));
        file.sync();
        const QSettings reread = settings();
        const BackendConfig defaults { QString::fromUtf8(c.defaultUrl), Source::Unset, QString::fromUtf8(c.defaultKey),
            Source::Unset };

        const BackendConfig config = BackendConfig::resolve(environment, reread, defaults);
        EXPECT_EQ(config.supabaseUrl.toStdString(), c.expectedUrl);
        EXPECT_EQ(config.urlSource, c.urlSource);
        EXPECT_EQ(config.anonKey.toStdString(), c.expectedKey);
        EXPECT_EQ(config.anonKeySource, c.keySource);
        EXPECT_EQ(config.usesLocalBackend(), *c.expectedUrl == '\0');
    }
}

TEST_F(BackendConfigTest, UnusableConfigurationsAreExplainedWithoutTheKey)
{
    struct Case
    {
        const char *url;
        Source urlSource;
        const char *key;
        const char *problem; ///< empty: usable
    };
    const Case cases[] = {
        { "", Source::Unset, "", "" },
        { "https://abc.supabase.co", Source::Settings, "secret-anon", "" },
        { "http://127.0.0.1:54321/", Source::Environment, "secret-anon", "" },
        { "http://abc.supabase.co", Source::Settings, "secret-anon",
            "The Supabase URL \"http://abc.supabase.co\" from the setting backend/supabaseUrl uses plain http, which "
            "only a project on this machine may use (localhost, 127.0.0.0/8, ::1): the anon key and the user's token "
            "would travel unencrypted. Use https" },
        { "ftp://abc.supabase.co", Source::Environment, "secret-anon",
            "The Supabase URL \"ftp://abc.supabase.co\" from the environment variable LUMACK_SUPABASE_URL is not an "
            "absolute http(s) URL of a project" },
        { "abc.supabase.co", Source::Settings, "secret-anon",
            "The Supabase URL \"abc.supabase.co\" from the setting backend/supabaseUrl is not an absolute http(s) URL "
            "of a project" },
        // What a URL may carry besides its address (a password, a key in the query) is never shown.
        { "https://abc.supabase.co/?apikey=x", Source::BuildDefault, "secret-anon",
            "The Supabase URL \"https://abc.supabase.co/\" from the build-time default is not an absolute "
            "http(s) URL of a project" },
        { "http://someone:hunter2@abc.supabase.co", Source::Settings, "secret-anon",
            "The Supabase URL \"http://abc.supabase.co\" from the setting backend/supabaseUrl uses plain http, which "
            "only a project on this machine may use (localhost, 127.0.0.0/8, ::1): the anon key and the user's token "
            "would travel unencrypted. Use https" },
        { "https://abc.supabase.co", Source::Settings, "",
            "A Supabase URL is set (from the setting backend/supabaseUrl) but no anon key: set "
            "LUMACK_SUPABASE_ANON_KEY "
            "or the setting backend/supabaseAnonKey" },
    };
    for (const Case &c : cases) {
        const BackendConfig config { QString::fromUtf8(c.url), c.urlSource, QString::fromUtf8(c.key),
            *c.key ? Source::Settings : Source::Unset };
        EXPECT_EQ(config.problem().toStdString(), c.problem) << c.url;
        EXPECT_FALSE(config.problem().contains(QStringLiteral("secret-anon"))) << c.url;
    }
}

TEST_F(BackendConfigTest, PlainHttpIsAcceptedOnlyForAProjectOnThisMachine)
{
    struct Case
    {
        const char *url;
        bool accepted;
    };
    const Case cases[] = {
        { "http://127.0.0.1:54321/", true },
        { "http://127.200.3.4:54321", true },
        { "http://[::1]:54321/", true },
        { "http://localhost:54321", true },
        { "http://LocalHost", true },
        { "http://192.168.1.20:54321", false },
        { "http://128.0.0.1", false },
        { "http://[::2]:54321", false },
        { "http://127.0.0.1.example.com", false },
        { "http://localhost.example.com", false },
    };
    for (const Case &c : cases) {
        const BackendConfig config { QString::fromUtf8(c.url), Source::Environment, u"secret-anon"_qs,
            Source::Environment };
        EXPECT_EQ(config.problem().isEmpty(), c.accepted) << c.url << ": " << config.problem().toStdString();
        EXPECT_EQ(config.problem().contains(u"uses plain http"), !c.accepted) << c.url;
    }
}

TEST_F(BackendConfigTest, LoadReadsTheEnvironmentOfThisProcess)
{
    qputenv("LUMACK_SUPABASE_URL", "https://from-env.example");
    qunsetenv("LUMACK_SUPABASE_ANON_KEY");
    QSettings file = settings();
    file.setValue(BackendConfig::kAnonKeySetting, QStringLiteral("set-key"));
    const BackendConfig config = BackendConfig::load(file);
    qunsetenv("LUMACK_SUPABASE_URL");

    EXPECT_EQ(config.supabaseUrl.toStdString(), "https://from-env.example");
    EXPECT_EQ(config.urlSource, Source::Environment);
    EXPECT_EQ(config.anonKey.toStdString(), "set-key");
    EXPECT_EQ(config.projectUrl().host().toStdString(), "from-env.example");
}

} // namespace
} // namespace lumack::backend
