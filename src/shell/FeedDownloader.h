#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace lumack::shell {

/// One download the update checker asks for.
struct FeedRequest
{
    QUrl url;
    /// A body larger than this is cut off and the download fails with `TooLarge`.
    qint64 maxBytes = 0;
    /// Whether a redirect may be followed to the given address; refused ones end the download
    /// with `RefusedRedirect`.
    std::function<bool(const QUrl &target)> mayRedirectTo;
};

/// How a download ended.
struct FeedResponse
{
    enum class Failure {
        None,
        /// No answer: `detail` is the transport's description.
        Unreachable,
        /// An answer outside 2xx: `httpStatus` and `reasonPhrase`.
        HttpStatus,
        /// The body broke off: `detail` is the transport's description.
        BrokenOff,
        TooLarge,
        /// `redirectTarget` was refused by `FeedRequest::mayRedirectTo`.
        RefusedRedirect,
        /// The redirects went on past the transport's limit: the feed sends its readers in a circle.
        RedirectLoop,
    };

    Failure failure = Failure::None;
    /// The whole body; only with `Failure::None`.
    QByteArray body;
    int httpStatus = 0;
    QString reasonPhrase;
    QString detail;
    QUrl redirectTarget;
};

/// A download in flight. Emits `finished` once, on the main thread, unless it is destroyed first,
/// which abandons it.
class FeedDownload : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void finished(const lumack::shell::FeedResponse &response);
};

/// Fetches the update feed: the update checker's only way to the network, so this room links no
/// network library. Main thread.
class FeedDownloader
{
public:
    virtual ~FeedDownloader() = default;
    virtual std::unique_ptr<FeedDownload> get(const FeedRequest &request) = 0;
};

} // namespace lumack::shell
