#pragma once

#include "account/FormPoster.h"

class QNetworkAccessManager;

namespace lumack::app {

/// Form posts over the given network access manager, which is not owned and must outlive the
/// poster. Redirects are not followed: a token endpoint answers directly. An answer body longer
/// than `kMaxAnswerBytes` is cut off and thrown as a malformed answer. Main thread only.
class FormPosterNetwork final : public account::FormPoster
{
public:
    /// 1 MiB: far above a token endpoint's answer (a few tokens and their lifetimes).
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

    explicit FormPosterNetwork(QNetworkAccessManager &network);

    QCoro::Task<account::FormAnswer> post(account::FormPost request) override;

private:
    QNetworkAccessManager &m_network;
};

} // namespace lumack::app
