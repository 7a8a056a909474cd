#include "backend/BackendError.h"

namespace lumack::backend {

BackendError::BackendError(Kind kind, QString description, int httpStatus, QString code)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_description(std::move(description))
    , m_httpStatus(httpStatus)
    , m_code(std::move(code))
{ }

} // namespace lumack::backend
