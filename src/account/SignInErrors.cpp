#include "account/SignInErrors.h"

#include "backend/BackendError.h"

namespace lumack::account {

WebAuthError::WebAuthError(QString domain, int code, QString description)
    : std::runtime_error(description.toStdString())
    , m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
{ }

WebAuthError WebAuthError::fromFailure(const WebAuthFailure &failure)
{
    const bool cancelled = failure.kind == WebAuthFailure::Kind::CancelledByUser;
    return WebAuthError(QString(kSessionDomain), cancelled ? kCancelledByUser : kSessionFailed, failure.description);
}

LoginError::LoginError(Kind kind, QString code)
    : std::runtime_error(
        kind == Kind::Cancelled ? std::string("Kakao login cancelled") : "Kakao login failed: " + code.toStdString())
    , m_kind(kind)
    , m_code(std::move(code))
{ }

QString describeFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const backend::BackendError &error) {
        return error.description();
    } catch (const WebAuthError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

} // namespace lumack::account
