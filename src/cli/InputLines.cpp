#include "cli/InputLines.h"

namespace lumack::cli {

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

QByteArray withoutCarriageReturn(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

InputLines::InputLines(QIODevice &device)
    : m_device(device)
{ }

std::optional<QByteArray> InputLines::next()
{
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
        if (newline >= 0) {
            QByteArray line = m_buffer.sliced(m_start, newline - m_start);
            m_start = m_scanned = newline + 1;
            return withoutCarriageReturn(std::move(line));
        }
        m_scanned = m_buffer.size();
        if (m_ended || !readMore()) {
            m_ended = true;
            if (m_start == m_buffer.size())
                return std::nullopt;
            QByteArray rest = m_buffer.sliced(m_start);
            m_buffer.clear();
            m_start = m_scanned = 0;
            return withoutCarriageReturn(std::move(rest));
        }
    }
}

bool InputLines::readMore()
{
    // Lines already handed out are dropped before the buffer grows.
    m_buffer.remove(0, m_start);
    m_scanned -= m_start;
    m_start = 0;
    for (;;) {
        const QByteArray chunk = m_device.read(kChunkBytes);
        if (!chunk.isEmpty()) {
            m_buffer.append(chunk);
            return true;
        }
        // Nothing now: files and buffers have ended; sockets and processes may still be waited on.
        if (!m_device.waitForReadyRead(-1))
            return false;
    }
}

} // namespace lumack::cli
