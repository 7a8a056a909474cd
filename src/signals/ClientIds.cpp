#include "signals/ClientIds.h"

namespace lumack::signals {

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphenPlace ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QUuid RandomClientIds::next()
{
    return QUuid::createUuid();
}

RandomClientIds &RandomClientIds::shared()
{
    static RandomClientIds instance;
    return instance;
}

QUuid SequentialClientIds::next()
{
    ++m_count;
    QUuid id;
    // The low 64 bits of the 128-bit value live in data4 (big-endian bytes); data1..data3 stay zero.
    for (int i = 0; i < 8; ++i)
        id.data4[7 - i] = static_cast<uchar>((m_count >> (8 * i)) & 0xFF);
    return id;
}

} // namespace lumack::signals
