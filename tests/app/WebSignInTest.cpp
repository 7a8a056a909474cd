#include "app/WebSignIn.h"

#include "account/SignInSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::app {
namespace {

// The Kakao app key ends up as a URL scheme in desktop files: only its own form is taken, and the
// entry points refuse to start with anything else.
TEST(KakaoAppKey, OnlyThirtyTwoHexadecimalDigitsAreTaken)
{
    struct Case
    {
        const char *label;
        QVariant configured; ///< invalid: not set
        bool usable;
    };
    const QString other = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    const Case cases[] = {
        { "not set", QVariant(), true },
        { "another key", other, true },
        { "a key with spaces around it", QStringLiteral("  ") + other + QStringLiteral(" "), true },
        { "another MIME type", other + QStringLiteral(";x-scheme-handler/http;"), false },
        { "another line", QStringLiteral("0123456789abcdef\nExec=/bin/sh"), false },
        { "too short", other.left(31), false },
        { "not hexadecimal", QStringLiteral("0123456789abcdef0123456789abcdeg"), false },
    };
    QTemporaryDir folder;
    for (const Case &c : cases) {
        QSettings settings(folder.filePath(QStringLiteral("lumack.conf")), QSettings::IniFormat);
        settings.clear();
        if (c.configured.isValid())
            settings.setValue(kKakaoAppKeySetting, c.configured);
        const QString problem = kakaoAppKeyProblem(settings);
        EXPECT_EQ(problem.isEmpty(), c.usable) << c.label;
        const backend::BackendConfig local;
        EXPECT_EQ(configurationProblem(local, settings), problem) << c.label;
        if (!c.usable) {
            EXPECT_TRUE(problem.contains(kKakaoAppKeySetting)) << c.label;
            EXPECT_EQ(kakaoAppKey(settings), QString(account::SignInSettings::kDefaultKakaoAppKey)) << c.label;
        }
        for (const QString &scheme : callbackSchemes(settings))
            EXPECT_FALSE(scheme.contains(u';') || scheme.contains(u'\n')) << c.label;
    }
}

// The package's desktop entry makes the installed program the handler of the callback schemes for
// every user; it must name exactly the schemes the program listens for without any setting.
TEST(PackagedDesktopEntry, HandlesTheDefaultCallbackSchemes)
{
    QTemporaryDir dir;
    const QSettings settings(dir.filePath(QStringLiteral("none.conf")), QSettings::IniFormat);
    QStringList expected;
    for (const QString &scheme : callbackSchemes(settings))
        expected << QStringLiteral("x-scheme-handler/") + scheme;

    QFile entry(QStringLiteral(LUMACK_PACKAGE_FILES "/" LUMACK_BUNDLE_IDENTIFIER ".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << entry.fileName().toStdString();
    QStringList mimeTypes;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType="))
            mimeTypes = QString::fromUtf8(line.sliced(9)).split(u';', Qt::SkipEmptyParts);
    }
    EXPECT_EQ(mimeTypes, expected);
}

} // namespace
} // namespace lumack::app
