#pragma once

#include "account/FormPoster.h"

class QNetworkAccessManager;

namespace lumack::app {

/// Form posts over the given network access manager, which is not owned and must outlive the
/// poster. Redirects are not followed: a token endpoint answers directly. Main thread only.
class FormPosterNetwork final : public account::FormPoster
{
public:
    explicit FormPosterNetwork(QNetworkAccessManager &network);

    QCoro::Task<account::FormAnswer> post(account::FormPost request) override;

private:
    QNetworkAccessManager &m_network;
};

} // namespace lumack::app
