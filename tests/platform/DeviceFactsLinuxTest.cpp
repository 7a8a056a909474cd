#include "platform/linux/system/DeviceFactsLinux.h"

#include "FakeDesktopBus.h"
#include "support/SpinUntil.h"
#include "support/TestFiles.h"

#include <QDBusConnection>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

/// systemd-hostnamed's object, as far as the device description reads it.
class FakeHostnamed : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname READ prettyHostname)
public:
    QString pretty;
    QString prettyHostname() const { return pretty; }
};

class DeviceFactsLinuxTest : public ::testing::Test
{
protected:
    DeviceFactsLinux::Sources sources()
    {
        DeviceFactsLinux::Sources s;
        s.deviceId.machineIdPaths = { m_dir.filePath(QStringLiteral("machine-id")) };
        s.deviceId.settings = &m_settings;
        s.systemBus = m_bus.connect(QStringLiteral("client"));
        s.osReleasePaths
            = { m_dir.filePath(QStringLiteral("etc-os-release")), m_dir.filePath(QStringLiteral("lib-os-release")) };
        s.dmiFolder = m_dir.filePath(QStringLiteral("dmi"));
        s.hostName = [] { return QStringLiteral("anna-pc"); };
        s.shortVersion = QStringLiteral("1.2.0");
        s.build = QStringLiteral("45");
        return s;
    }

    void serveHostnamed()
    {
        m_service = m_bus.connect(QStringLiteral("hostnamed"));
        m_service.registerObject(
            QStringLiteral("/org/freedesktop/hostname1"), &m_hostnamed, QDBusConnection::ExportAllProperties);
        m_service.registerService(QStringLiteral("org.freedesktop.hostname1"));
    }

    QTemporaryDir m_dir;
    QSettings m_settings { m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat };
    test::PrivateBus m_bus;
    QDBusConnection m_service { QString() };
    FakeHostnamed m_hostnamed;
};

TEST_F(DeviceFactsLinuxTest, DescribesTheMachineFromItsSystemFiles)
{
    ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
    test::writeFile(m_dir.filePath(QStringLiteral("machine-id")), "0123456789abcdef0123456789abcdef\n");
    test::writeFile(m_dir.filePath(QStringLiteral("lib-os-release")),
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    test::writeFile(m_dir.filePath(QStringLiteral("dmi/product_name")), "XPS 13 9310\n");
    test::writeFile(m_dir.filePath(QStringLiteral("dmi/sys_vendor")), "Dell Inc.\n");
    DeviceFactsLinux facts(sources());

    const account::DeviceDescription description = facts.describe();
    EXPECT_EQ(description.deviceId, deviceId(sources().deviceId));
    EXPECT_EQ(description.deviceId.size(), 36);
    EXPECT_EQ(description.name, u"anna-pc") << "no hostnamed on the bus";
    EXPECT_EQ(description.model, u"Dell Inc. XPS 13 9310"_qs);
    EXPECT_EQ(description.osVersion, u"Debian GNU/Linux 12 (bookworm)"_qs);
    EXPECT_EQ(description.appVersion, u"1.2.0 (45)"_qs);

    // /etc/os-release wins over the vendor's copy; without DMI there is no model.
    test::writeFile(m_dir.filePath(QStringLiteral("etc-os-release")), "PRETTY_NAME='Custom 1'\n");
    QDir(m_dir.filePath(QStringLiteral("dmi"))).removeRecursively();
    const account::DeviceDescription later = facts.describe();
    EXPECT_EQ(later.osVersion, u"Custom 1"_qs);
    EXPECT_EQ(later.model, std::nullopt);
    EXPECT_EQ(later.deviceId, description.deviceId);
}

TEST_F(DeviceFactsLinuxTest, TheNameIsThePrettyHostNameOnceHostnamedAnswers)
{
    ASSERT_FALSE(m_bus.address().isEmpty()) << m_bus.error().toStdString();
    m_hostnamed.pretty = QStringLiteral("Anna’s Laptop");
    serveHostnamed();
    DeviceFactsLinux facts(sources());
    EXPECT_TRUE(test::spinUntil([&] { return facts.describe().name == u"Anna’s Laptop"; }));

    m_hostnamed.pretty = QString();
    EXPECT_TRUE(test::spinUntil([&] { return facts.describe().name == u"anna-pc"; }))
        << "an empty pretty name gives way to the host name";
}

TEST(DeviceFactsLinuxRules, ModelFromTheDmiTexts)
{
    struct Case
    {
        const char *product;
        const char *vendor;
        std::optional<QString> model;
    };
    const Case cases[] = {
        { "XPS 13 9310", "Dell Inc.", u"Dell Inc. XPS 13 9310"_qs },
        { "20XW004GUS", "LENOVO", u"LENOVO 20XW004GUS"_qs },
        { "HP EliteBook 840 G8", "HP", u"HP EliteBook 840 G8"_qs },
        { "Standard PC (Q35 + ICH9, 2009)", "", u"Standard PC (Q35 + ICH9, 2009)"_qs },
        { "B550 AORUS ELITE", "To Be Filled By O.E.M.", u"B550 AORUS ELITE"_qs },
        { "To Be Filled By O.E.M.", "ASRock", std::nullopt },
        { "System Product Name", "ASUS", std::nullopt },
        { "  \n", "Dell Inc.", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceFactsLinux::modelFrom(QString::fromUtf8(c.product), QString::fromUtf8(c.vendor)), c.model)
            << c.product << " / " << c.vendor;
}

TEST(DeviceFactsLinuxRules, PrettyNameOfAnOsReleaseFile)
{
    struct Case
    {
        const char *content;
        std::optional<QString> pretty;
    };
    const Case cases[] = {
        { "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", u"Debian GNU/Linux 12 (bookworm)"_qs },
        { "NAME=Fedora\nPRETTY_NAME=Fedora\n", u"Fedora"_qs },
        { "PRETTY_NAME='Ubuntu 22.04.4 LTS'", u"Ubuntu 22.04.4 LTS"_qs },
        { "PRETTY_NAME=\"My \\\"Quoted\\\" OS\"\n", u"My \"Quoted\" OS"_qs },
        { "NAME=\"Arch Linux\"\n", std::nullopt },
        { "PRETTY_NAME=\"\"\n", std::nullopt },
        { "#PRETTY_NAME=\"commented\"\n", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceFactsLinux::prettyNameFrom(c.content), c.pretty) << c.content;
}

} // namespace
} // namespace lumack::platform

#include "DeviceFactsLinuxTest.moc"
