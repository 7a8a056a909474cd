#pragma once

#include "shell/FeedDownloader.h"

class QNetworkAccessManager;

namespace lumack::app {

/// Downloads the update feed over HTTP(S) with the process's network manager, which must outlive
/// it and every download it started. Main thread.
class FeedDownloaderNetwork final : public shell::FeedDownloader
{
public:
    explicit FeedDownloaderNetwork(QNetworkAccessManager &network)
        : m_network(network)
    { }

    std::unique_ptr<shell::FeedDownload> get(const shell::FeedRequest &request) override;

private:
    QNetworkAccessManager &m_network;
};

} // namespace lumack::app
