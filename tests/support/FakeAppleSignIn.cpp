#include "FakeAppleSignIn.h"

#include <QList>
#include <QUuid>

#include <utility>

namespace lumack::test {

namespace {

const QString kAuthorizePath = QStringLiteral("/auth/authorize");

HttpResponse errorPage(const QString &text)
{
    return HttpResponse { 400, { { "Content-Type", "text/html;charset=utf-8" } },
        QStringLiteral("<html><body><p>%1</p></body></html>").arg(text.toHtmlEscaped()).toUtf8() };
}

} // namespace

FakeAppleSignIn::FakeAppleSignIn(IdTokenMinter minter)
    : m_minter(std::move(minter))
{ }

bool FakeAppleSignIn::serves(const QString &path)
{
    return path == kAuthorizePath;
}

HttpResponse FakeAppleSignIn::handle(const HttpRequest &request)
{
    if (request.method != "GET")
        return HttpResponse { 405, { { "Content-Type", "text/plain" } }, "Method Not Allowed" };
    const auto value = [&request](const char *key) { return formValue(request.rawQuery, QString::fromLatin1(key)); };
    if (value("client_id") != m_servicesId)
        return errorPage(QStringLiteral("invalid_client"));
    if (QUrl(value("redirect_uri")) != m_returnUrl || m_returnUrl.isEmpty())
        return errorPage(QStringLiteral("Invalid web redirect url."));
    if (value("response_type") != u"code id_token" || value("response_mode") != u"form_post")
        return errorPage(QStringLiteral("invalid_request: response_type code id_token needs response_mode form_post"));
    for (const QString &scope : value("scope").split(u' ', Qt::SkipEmptyParts)) {
        if (scope != u"name" && scope != u"email")
            return errorPage(QStringLiteral("invalid_scope"));
    }
    const QString state = value("state");
    const QString nonce = value("nonce");
    if (state.isEmpty() || nonce.isEmpty())
        return errorPage(QStringLiteral("invalid_request: state and nonce are required"));

    QList<std::pair<QString, QString>> fields;
    if (m_userCancels) {
        fields = { { QStringLiteral("error"), QStringLiteral("user_cancelled_authorize") },
            { QStringLiteral("state"), state } };
    } else {
        fields = { { QStringLiteral("state"), state },
            { QStringLiteral("code"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
            { QStringLiteral("id_token"), m_minter(nonce) } };
        if (!std::exchange(m_userSeen, true))
            fields.append({ QStringLiteral("user"), QStringLiteral(R"({"name":{"firstName":"","lastName":""}})") });
    }
    QString page
        = QStringLiteral("<html><body onload=\"document.forms[0].submit()\">\n<form method=\"post\" action=\"%1\">\n")
              .arg(m_returnUrl.toString(QUrl::FullyEncoded).toHtmlEscaped());
    for (const auto &[name, field] : std::as_const(fields))
        page += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">\n").arg(name, field.toHtmlEscaped());
    page += QStringLiteral("</form>\n</body></html>\n");
    return HttpResponse { 200, { { "Content-Type", "text/html;charset=utf-8" } }, page.toUtf8() };
}

} // namespace lumack::test
