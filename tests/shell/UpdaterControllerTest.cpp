#include "shell/UpdaterController.h"
#include "app/FeedDownloaderNetwork.h"
#include "signals/Logging.h"
#include "support/LoopbackHttpServer.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumack::shell {
namespace {

using namespace std::chrono_literals;
using test::HttpAction;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;
using test::spinUntil;
using ::testing::HasSubstr;

QByteArray feedOf(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<rss version=\"2.0\" xmlns:lumack=\"https://lumack.app/xml/updates\">\n"
           "<channel><title>Lumack</title><link>https://lumack.app</link>\n"
        + items + "</channel></rss>\n";
}

/// One release with both versions and an https download link; `extra` goes inside the item.
QByteArray release(const QByteArray &version, const QByteArray &shortVersion, const QByteArray &extra = {})
{
    return "<item><title>Lumack " + shortVersion + "</title><lumack:version>" + version
        + "</lumack:version><lumack:shortVersion>" + shortVersion
        + "</lumack:shortVersion><enclosure url=\"https://lumack.app/download/lumack_" + shortVersion
        + "_amd64.deb\" length=\"1048576\" type=\"application/vnd.debian.binary-package\"/>" + extra + "</item>\n";
}

QByteArray releaseLinkedTo(const QByteArray &version, const QByteArray &download)
{
    return "<item><title>Lumack " + version + "</title><lumack:version>" + version
        + "</lumack:version><enclosure url=\"" + download
        + "\" length=\"1\" type=\"application/octet-stream\"/></item>\n";
}

HttpResponse ok(const QByteArray &body)
{
    return HttpResponse { 200, { { "Content-Type", "application/rss+xml" } }, body };
}

/// What a controller announced, in order.
struct Observed
{
    explicit Observed(UpdaterController &controller)
    {
        QObject::connect(
            &controller, &UpdaterController::canCheckForUpdatesChanged, [this](bool can) { flags.append(can); });
        QObject::connect(&controller, &UpdaterController::checkFinished,
            [this](const std::optional<UpdateOffer> &offer, const QString &problem) {
                finishes.append({ offer, problem });
            });
    }
    QList<bool> flags;
    QList<std::pair<std::optional<UpdateOffer>, QString>> finishes;
};

class UpdaterControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen(0));
        m_previousSink = logging::setSink([this](QtMsgType, const QString &line) { m_lines.append(line); });
    }
    void TearDown() override { logging::setSink(m_previousSink); }

    QUrl served(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path));
    }
    UpdaterController::Options options(const QString &current = QStringLiteral("1.2.0")) const
    {
        return UpdaterController::Options { .feedUrl = served(u"/feed.xml"_qs),
            .currentShortVersion = current,
            .currentVersion = current,
            .interval = 24h,
            .timeout = 5s };
    }
    /// Runs one controller until its first check ends and returns what it announced.
    std::pair<std::optional<UpdateOffer>, QString> firstCheck(UpdaterController::Options options)
    {
        UpdaterController controller(std::move(options), m_downloader);
        Observed observed(controller);
        if (!spinUntil([&] { return !observed.finishes.isEmpty(); }, 10s)) {
            ADD_FAILURE() << "the first check never ended";
            return {};
        }
        EXPECT_TRUE(controller.canCheckForUpdates()) << "a check may start again";
        const auto result = observed.finishes.first();
        if (result.first && result.second.isEmpty()) {
            EXPECT_TRUE(controller.offer().has_value()) << "offer() keeps what the check found";
            if (controller.offer()) {
                EXPECT_EQ(controller.offer()->version, result.first->version);
            }
        }
        return result;
    }
    QString log() const { return m_lines.join(u'\n'); }

    /// Answers every request; the feed lives at /feed.xml, a second copy of a 1.3.0 feed at /moved.xml.
    std::function<HttpAction(const HttpRequest &)> m_answer = [](const HttpRequest &) {
        return HttpAction { HttpResponse { 404, {}, "Not Found" } };
    };
    QStringList m_requests;
    LoopbackHttpServer m_server { [this](const HttpRequest &request) {
                                     m_requests.append(request.path);
                                     if (request.path == u"/moved.xml")
                                         return HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))) };
                                     return m_answer(request);
                                 },
        [] { return QByteArray("Wed, 16 Dec 2026 12:00:00 GMT"); } };
    QNetworkAccessManager m_network;
    app::FeedDownloaderNetwork m_downloader { m_network };
    QStringList m_lines;
    logging::Sink m_previousSink;
};

TEST_F(UpdaterControllerTest, TheFeedDecidesWhatIsOffered)
{
    struct Case
    {
        const char *label;
        QString current;
        HttpResponse answer;
        const char *offered; ///< short version, or nullptr for no offer
        const char *problem; ///< part of the problem text, or nullptr for a successful check
        const char *logged = nullptr;
    };
    const QByteArray foreignVersion
        = "<other:version xmlns:other=\"urn:example:other\">99</other:version><version>98</version>";
    const QByteArray valid = feedOf(release("1.3.0", "1.3.0"));
    const QByteArray hugeNotes = "<description>" + QByteArray(3 * 1024 * 1024, 'x') + "</description>";
    const Case cases[] = {
        { "a newer release is offered", u"1.2.0"_qs, ok(valid), "1.3.0", nullptr },
        { "the same release is not offered", u"1.3.0"_qs, ok(valid), nullptr, nullptr },
        { "missing trailing components count as zero", u"1.3"_qs, ok(valid), nullptr, nullptr },
        { "an older release is not offered", u"1.4.0"_qs, ok(valid), nullptr, nullptr },
        { "versions compare as numbers, whatever the order of the items", u"1.8.0"_qs,
            ok(feedOf(release("1.9.0", "1.9.0") + release("1.10.0", "1.10.0") + release("1.2.0", "1.2.0"))), "1.10.0",
            nullptr },
        { "the build number decides, not the short version", u"42"_qs,
            ok(feedOf(release("41", "9.9.9") + release("43", "1.0.0"))), "1.0.0", nullptr },
        { "the short version stands in for a missing version", u"1.2.0"_qs,
            ok(feedOf("<item><lumack:shortVersion>2.0.0</lumack:shortVersion><enclosure "
                      "url=\"https://lumack.app/download/lumack_2.0.0_amd64.deb\"/></item>")),
            "2.0.0", nullptr },
        { "versions outside our namespace are ignored", u"1.2.0"_qs,
            ok(feedOf(release("1.3.0", "1.3.0", foreignVersion) + release("1.5.0", "1.5.0"))), "1.5.0", nullptr },
        { "a download link neither https nor to this machine leaves its item out", u"1.2.0"_qs,
            ok(feedOf(
                releaseLinkedTo("2.0.0", "http://downloads.example.com/lumack_2.0.0.deb") + release("1.5.0", "1.5.0"))),
            "1.5.0", nullptr, "left out: its download link \"http://downloads.example.com/lumack_2.0.0.deb\"" },
        { "a link that is not a web address leaves its item out", u"1.2.0"_qs,
            ok(feedOf(releaseLinkedTo("2.0.0", "file:///tmp/lumack.deb"))), nullptr, nullptr,
            "left out: its download link" },
        { "plain http to this machine is a safe link", u"1.2.0"_qs,
            ok(feedOf(releaseLinkedTo("1.5.0", "http://127.0.0.1:9/lumack.deb"))), "1.5.0", nullptr },
        { "an item without download link is left out", u"1.2.0"_qs,
            ok(feedOf("<item><title>Lumack 2</title><lumack:version>2.0.0</lumack:version></item>")), nullptr, nullptr,
            "\"Lumack 2\" left out: it has no download link" },
        { "a version that is not numbers leaves its item out", u"1.2.0"_qs,
            ok(feedOf(release("2.0.0-beta", "2.0.0-beta") + release("1.5.0", "1.5.0"))), "1.5.0", nullptr,
            "its version \"2.0.0-beta\" is not dot-separated numbers" },
        { "an empty channel offers nothing", u"1.2.0"_qs, ok(feedOf({})), nullptr, nullptr },
        { "a redirect within this machine is followed", u"1.2.0"_qs,
            HttpResponse { 301, { { "Location", served(u"/moved.xml"_qs).toEncoded() } }, {} }, "1.3.0", nullptr },
        { "a feed cut short is malformed", u"1.2.0"_qs, ok(valid.left(valid.size() / 2)), nullptr,
            "not well-formed XML" },
        { "content after the feed is malformed", u"1.2.0"_qs, ok(valid + "<rss/>"), nullptr, "not well-formed XML" },
        { "a page that is not RSS", u"1.2.0"_qs, ok("<html><body><p>Moved</p></body></html>"), nullptr,
            "not RSS: its root element is <html>" },
        { "RSS without a channel", u"1.2.0"_qs, ok("<rss version=\"2.0\"/>"), nullptr, "no <channel>" },
        { "HTTP 404", u"1.2.0"_qs, HttpResponse { 404, {}, "<html>Not Found</html>" }, nullptr, "answered HTTP 404" },
        { "HTTP 500 even with a feed in the body", u"1.2.0"_qs, HttpResponse { 500, {}, valid }, nullptr,
            "answered HTTP 500" },
        { "a feed beyond the size limit", u"1.2.0"_qs, ok(feedOf(release("1.3.0", "1.3.0", hugeNotes))), nullptr,
            "is larger than" },
        { "this build's version is not a number", u"dev"_qs, ok(valid), nullptr,
            "This build's version \"dev\" is not dot-separated numbers" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.label);
        m_answer = [&row](const HttpRequest &) { return HttpAction { row.answer }; };
        m_lines.clear();
        const auto [offer, problem] = firstCheck(options(row.current));
        if (row.offered) {
            ASSERT_TRUE(offer.has_value()) << problem.toStdString();
            EXPECT_EQ(offer->shortVersion, QString::fromUtf8(row.offered));
        } else {
            EXPECT_FALSE(offer.has_value()) << offer->shortVersion.toStdString();
        }
        if (row.problem) {
            EXPECT_THAT(problem.toStdString(), HasSubstr(row.problem));
            EXPECT_THAT(log().toStdString(), HasSubstr(row.problem)) << "the problem is logged";
        } else {
            EXPECT_EQ(problem, QString());
        }
        if (row.logged) {
            EXPECT_THAT(log().toStdString(), HasSubstr(row.logged));
        }
    }
}

TEST_F(UpdaterControllerTest, TheOfferCarriesTheReleaseAsTheFeedGivesIt)
{
    struct Case
    {
        const char *label;
        QByteArray extra;
        QString notes;
        QUrl notesUrl;
        const char *logged;
    };
    const Case cases[] = {
        { "HTML notes in CDATA and a notes page",
            "<description><![CDATA[<p>Faster <b>reports</b> &amp; fixes</p>]]></description>"
            "<link>https://lumack.app/releases/1.3.0</link>",
            u"<p>Faster <b>reports</b> &amp; fixes</p>"_qs, QUrl(u"https://lumack.app/releases/1.3.0"_qs), nullptr },
        { "plain notes; a notes page over plain http is dropped, the release stays",
            "<description>Faster reports &amp; fixes</description><link>http://lumack.example/notes</link>",
            u"Faster reports & fixes"_qs, QUrl(), "its notes link \"http://lumack.example/notes\"" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.label);
        m_answer
            = [&row](const HttpRequest &) { return HttpAction { ok(feedOf(release("1.3.0.7", "1.3.0", row.extra))) }; };
        m_lines.clear();
        const auto [offer, problem] = firstCheck(options());
        ASSERT_TRUE(offer.has_value()) << problem.toStdString();
        EXPECT_EQ(offer->version, u"1.3.0.7"_qs);
        EXPECT_EQ(offer->shortVersion, u"1.3.0"_qs);
        EXPECT_EQ(offer->downloadUrl, QUrl(u"https://lumack.app/download/lumack_1.3.0_amd64.deb"_qs));
        EXPECT_EQ(offer->releaseNotes, row.notes);
        EXPECT_EQ(offer->releaseNotesUrl, row.notesUrl);
        if (row.logged) {
            EXPECT_THAT(log().toStdString(), HasSubstr(row.logged));
        }
    }
}

TEST_F(UpdaterControllerTest, AFeedThatCannotBeReadIsAProblemNotAHang)
{
    LoopbackHttpServer closed([](const HttpRequest &) { return HttpAction {}; }, [] { return QByteArray(); });
    ASSERT_TRUE(closed.listen(0));
    const quint16 closedPort = closed.port();
    closed.close();

    struct Case
    {
        const char *label;
        QUrl feed;
        HttpAction action;
        const char *problem;
    };
    const Case cases[] = {
        { "nothing listens", QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(closedPort)), {},
            "could not be reached" },
        { "the connection is dropped without an answer", served(u"/feed.xml"_qs), HttpAction { std::nullopt, 0ms },
            "could not be reached" },
        { "the feed does not answer in time", served(u"/feed.xml"_qs),
            HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))), 4s }, "did not answer within 0.3 s" },
        { "a redirect away from safe addresses", served(u"/feed.xml"_qs),
            HttpAction { HttpResponse { 302, { { "Location", "http://203.0.113.7/feed.xml" } }, {} } },
            "redirects to \"http://203.0.113.7/feed.xml\"" },
        { "a redirect back to itself", served(u"/feed.xml"_qs),
            HttpAction { HttpResponse { 302, { { "Location", "/feed.xml" } }, {} } }, "redirects in a loop" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.label);
        m_answer = [&row](const HttpRequest &) { return row.action; };
        m_lines.clear();
        UpdaterController::Options settings = options();
        settings.feedUrl = row.feed;
        settings.timeout = 300ms;
        const auto [offer, problem] = firstCheck(settings);
        EXPECT_FALSE(offer.has_value());
        EXPECT_THAT(problem.toStdString(), HasSubstr(row.problem));
        EXPECT_EQ(m_lines.filter(QString::fromUtf8(row.problem)).size(), 1) << log().toStdString();
    }
}

TEST_F(UpdaterControllerTest, ALastingFailureIsLoggedOnceUntilACheckSucceeds)
{
    int status = 500;
    m_answer = [&status](const HttpRequest &) {
        return HttpAction { HttpResponse { status, {}, feedOf(release("1.3.0", "1.3.0")) } };
    };
    UpdaterController controller(options(), m_downloader);
    Observed observed(controller);
    const auto check = [&](int answer) {
        status = answer;
        const qsizetype before = observed.finishes.size();
        if (before > 0)
            controller.checkForUpdates();
        return spinUntil([&] { return observed.finishes.size() == before + 1; });
    };
    ASSERT_TRUE(check(500));
    ASSERT_TRUE(check(500));
    EXPECT_EQ(m_lines.filter(u"HTTP 500"_qs).size(), 1) << log().toStdString();
    ASSERT_TRUE(check(200));
    ASSERT_TRUE(controller.offer().has_value());
    ASSERT_TRUE(check(500));
    EXPECT_EQ(m_lines.filter(u"HTTP 500"_qs).size(), 2) << "reported again after a success";
    EXPECT_EQ(observed.finishes.last().second.contains(u"HTTP 500"), true);
    EXPECT_TRUE(controller.offer().has_value()) << "a failed check keeps the last successful check's offer";
}

TEST_F(UpdaterControllerTest, TheFlagTellsWhetherACheckMayStart)
{
    m_answer = [](const HttpRequest &) { return HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))), 300ms }; };
    UpdaterController controller(options(), m_downloader);
    Observed observed(controller);
    EXPECT_FALSE(controller.canCheckForUpdates()) << "before the first check";

    ASSERT_TRUE(spinUntil([&] { return m_requests.size() == 1; })) << "the first check starts by itself";
    EXPECT_FALSE(controller.canCheckForUpdates()) << "during the first check";
    ASSERT_TRUE(spinUntil([&] { return observed.finishes.size() == 1; }));
    EXPECT_EQ(observed.flags, QList<bool> { true });

    controller.checkForUpdates();
    EXPECT_FALSE(controller.canCheckForUpdates()) << "a check on demand runs";
    controller.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return m_requests.size() == 2; }));
    controller.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return observed.finishes.size() == 2; }));
    spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(m_requests.size(), 2) << "checks asked for while one ran are ignored";
    EXPECT_EQ(observed.finishes.size(), 2);
    EXPECT_EQ(observed.flags, (QList<bool> { true, false, true }));
    EXPECT_TRUE(controller.canCheckForUpdates());
}

TEST_F(UpdaterControllerTest, ChecksRepeatAtTheInterval)
{
    m_answer = [](const HttpRequest &) { return HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))) }; };
    UpdaterController::Options settings = options();
    settings.interval = 200ms;
    UpdaterController controller(settings, m_downloader);
    Observed observed(controller);
    EXPECT_TRUE(spinUntil([&] { return observed.finishes.size() >= 3; }, 10s))
        << "checks without being asked: " << observed.finishes.size();
    for (const auto &[offer, problem] : observed.finishes)
        EXPECT_TRUE(offer.has_value()) << problem.toStdString();
}

TEST_F(UpdaterControllerTest, WithoutAUsableFeedNothingIsChecked)
{
    m_answer = [](const HttpRequest &) { return HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))) }; };
    struct Case
    {
        const char *label;
        QUrl feed;
        const char *logged;
    };
    const Case cases[] = {
        { "no feed configured", QUrl(), nullptr },
        { "plain http to another machine", QUrl(u"http://updates.example.com/feed.xml"_qs), "no update checks" },
        { "not an absolute address", QUrl(u"feed.xml"_qs), "no update checks" },
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.label);
        m_lines.clear();
        UpdaterController::Options settings = options();
        settings.feedUrl = row.feed;
        settings.interval = 50ms;
        UpdaterController controller(settings, m_downloader);
        Observed observed(controller);
        controller.checkForUpdates();
        spinUntil([] { return false; }, 300ms);
        EXPECT_FALSE(controller.canCheckForUpdates());
        EXPECT_TRUE(observed.flags.isEmpty());
        EXPECT_TRUE(observed.finishes.isEmpty());
        EXPECT_TRUE(m_requests.isEmpty());
        if (row.logged) {
            EXPECT_THAT(log().toStdString(), HasSubstr(row.logged));
        }
    }
}

TEST_F(UpdaterControllerTest, DestroyingTheControllerDuringACheckEndsIt)
{
    m_answer = [](const HttpRequest &) { return HttpAction { ok(feedOf(release("1.3.0", "1.3.0"))), 500ms }; };
    auto controller = std::make_unique<UpdaterController>(options(), m_downloader);
    int finished = 0;
    QObject::connect(controller.get(), &UpdaterController::checkFinished, [&finished] { ++finished; });
    ASSERT_TRUE(spinUntil([&] { return m_requests.size() == 1; }));
    controller.reset();
    spinUntil([] { return false; }, 1s);
    EXPECT_EQ(finished, 0);

    UpdaterController next(options(), m_downloader);
    Observed observed(next);
    EXPECT_TRUE(spinUntil([&] { return observed.finishes.size() == 1; })) << "the network manager still serves";
}

TEST(UpdaterOptionsTest, TheFeedComesFromTheSettingsAndTheVersionFromTheBuild)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.filePath(u"lumack.conf"_qs), QSettings::IniFormat);
    const QString previousVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(u"3.4.5"_qs);

    const UpdaterController::Options unset = updaterOptions(settings);
    EXPECT_TRUE(unset.feedUrl.isEmpty());
    settings.setValue(kUpdateFeedUrlSetting, u"  https://lumack.app/updates/feed.xml "_qs);
    const UpdaterController::Options set = updaterOptions(settings);
    EXPECT_EQ(set.feedUrl, QUrl(u"https://lumack.app/updates/feed.xml"_qs));
    EXPECT_EQ(set.currentShortVersion, u"3.4.5"_qs);
    EXPECT_EQ(set.currentVersion, u"3.4.5"_qs);
    EXPECT_EQ(set.interval, std::chrono::hours(24));

    QCoreApplication::setApplicationVersion(previousVersion);
}

} // namespace
} // namespace lumack::shell
