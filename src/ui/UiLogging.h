#pragma once

#include <QLoggingCategory>

namespace lumack {
/// The user interface's diagnostic lines ("lumack.ui").
Q_DECLARE_LOGGING_CATEGORY(lcUi)
} // namespace lumack
