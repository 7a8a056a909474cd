// The form poster against a loopback server: answers of every status come back whole up to the
// size limit; a longer one is cut off and refused.

#include "app/FormPosterNetwork.h"
#include "LoopbackHttpServer.h"
#include "TaskRunner.h"
#include "backend/BackendError.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace lumack::app {
namespace {

using test::runTask;
using test::thrownBy;

TEST(FormPosterNetworkTest, AnswersUpToTheLimitComeBackWholeAndLongerOnesAreRefused)
{
    struct Case
    {
        const char *label;
        int status;
        qint64 size;
        bool refused;
    };
    const Case cases[] = {
        { "a token answer", 200, 120, false },
        { "a refusal at the limit", 400, FormPosterNetwork::kMaxAnswerBytes, false },
        { "an answer over the limit", 200, FormPosterNetwork::kMaxAnswerBytes + 1, true },
        { "a refusal over the limit", 401, FormPosterNetwork::kMaxAnswerBytes + 1, true },
    };
    QByteArray body;
    int status = 0;
    test::LoopbackHttpServer server(
        [&](const test::HttpRequest &) {
            return test::HttpAction { test::HttpResponse { status, { { "Content-Type", "application/json" } }, body } };
        },
        [] { return QByteArray("Sat, 01 Mar 2025 09:00:00 GMT"); });
    ASSERT_TRUE(server.listen(0));
    QNetworkAccessManager network;
    FormPosterNetwork poster(network);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/oauth/token").arg(server.port()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        body = QByteArray(c.size, 'x');
        status = c.status;
        const account::FormPost post { url, {}, QByteArrayLiteral("grant_type=authorization_code") };
        if (!c.refused) {
            const account::FormAnswer answer = runTask(poster.post(post));
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body, body);
            continue;
        }
        const std::optional<backend::BackendError> error = thrownBy<backend::BackendError>(poster.post(post));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), backend::BackendError::Kind::MalformedAnswer);
        EXPECT_EQ(error->description().toStdString(), "Malformed answer: the body exceeds 1048576 bytes");
    }
}

} // namespace
} // namespace lumack::app
