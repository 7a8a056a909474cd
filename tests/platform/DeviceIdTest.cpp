#include "platform/DeviceId.h"

#include "signals/ClientIds.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

constexpr const char *kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

class DeviceIdTest : public ::testing::Test
{
protected:
    QString file(const char *name, const QByteArray &content)
    {
        const QString path = m_dir.path() + u'/' + QString::fromLatin1(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        return path;
    }

    DeviceIdSources sources(QStringList paths) { return { std::move(paths), &m_settings }; }

    QTemporaryDir m_dir;
    QSettings m_settings { m_dir.path() + QStringLiteral("/settings.ini"), QSettings::IniFormat };
};

TEST_F(DeviceIdTest, IsAStableOneWayUuidOfTheMachineId)
{
    const QString id = deviceId(sources({ file("machine-id", QByteArray(kMachineId) + '\n') }));
    const std::optional<QUuid> parsed = signals::uuidFromText(id);
    ASSERT_TRUE(parsed.has_value()) << id.toStdString();
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(id[14], u'8') << "version 8: an identifier of the application's own derivation";
    EXPECT_EQ(parsed->variant(), QUuid::DCE);
    const QString compact = id.toLower().remove(u'-');
    EXPECT_NE(compact, QString::fromLatin1(kMachineId)) << "the raw machine id must not leave the machine";

    struct Case
    {
        const char *label;
        QStringList paths;
        bool sameAsFirst;
    };
    const Case cases[] = {
        { "the same id again", { file("again", kMachineId) }, true },
        { "upper case with blanks", { file("upper", QByteArray("  ") + QByteArray(kMachineId).toUpper() + "\n\n") },
            true },
        { "first file missing, second holds it",
            { m_dir.path() + QStringLiteral("/absent"), file("second", kMachineId) }, true },
        { "another machine", { file("other", "0123456789abcdef0123456789abcdef") }, false },
    };
    for (const Case &row : cases)
        EXPECT_EQ(deviceId(sources(row.paths)) == id, row.sameAsFirst) << row.label;
    EXPECT_FALSE(m_settings.contains(QStringLiteral("PellamMac.fallbackDeviceId"))) << "no fallback was needed";
}

TEST_F(DeviceIdTest, WithoutAUsableMachineIdAStoredRandomIdIsMadeOnceAndReused)
{
    struct Case
    {
        const char *label;
        QStringList paths;
    };
    const Case cases[] = {
        { "no file", { m_dir.path() + QStringLiteral("/absent") } },
        { "empty file", { file("empty", "") } },
        { "first boot placeholder", { file("placeholder", "uninitialized\n") } },
        { "too short", { file("short", "3d1219c7c4c5404a") } },
    };
    QString first;
    for (const Case &row : cases) {
        const QString id = deviceId(sources(row.paths));
        ASSERT_TRUE(signals::uuidFromText(id).has_value()) << row.label;
        EXPECT_EQ(id, id.toUpper()) << row.label;
        if (first.isEmpty())
            first = id;
        EXPECT_EQ(id, first) << row.label << ": the stored identifier must be reused";
    }
    m_settings.sync();
    QSettings reread(m_settings.fileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("PellamMac.fallbackDeviceId")).toString(), first) << "kept across launches";
}

TEST_F(DeviceIdTest, ADamagedStoredIdIsReplacedNotSent)
{
    m_settings.setValue(QStringLiteral("PellamMac.fallbackDeviceId"), QStringLiteral("not a uuid"));
    const QString id = deviceId(sources({}));
    ASSERT_TRUE(signals::uuidFromText(id).has_value()) << id.toStdString();
    EXPECT_EQ(m_settings.value(QStringLiteral("PellamMac.fallbackDeviceId")).toString(), id);

    m_settings.setValue(
        QStringLiteral("PellamMac.fallbackDeviceId"), QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd"));
    EXPECT_EQ(deviceId(sources({})), QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"))
        << "a lower-case UUID is the same identifier in canonical form";
}

} // namespace
} // namespace lumack::platform
