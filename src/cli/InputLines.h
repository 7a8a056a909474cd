#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>

namespace lumack::cli {

/// The whole lines of an input whose bytes may arrive in any pieces: a pipe hands over whatever
/// its writer has written so far, which can end anywhere inside a line. Blocks while the device
/// has nothing yet and can still give more. The device must stay open while the reader is used.
class InputLines
{
public:
    explicit InputLines(QIODevice &device);

    /// The next line without its line feed (nor a carriage return before it), or nothing once the
    /// input has ended. A last line without a line feed still counts; an empty input has no line.
    std::optional<QByteArray> next();

private:
    /// Appends what the device gives; false once it has nothing more to give.
    bool readMore();

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_start = 0; ///< where the unread part of `m_buffer` begins
    qsizetype m_scanned = 0; ///< from `m_start` to here holds no line feed
    bool m_ended = false;
};

} // namespace lumack::cli
