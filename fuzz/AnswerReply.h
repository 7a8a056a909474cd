#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkReply>
#include <QString>

namespace lumack::fuzz {

/// An HTTP answer as the backend's failure decoders read it: the headers a reply carries, with no
/// connection behind it. The first input byte chooses the status and the headers, the rest is the
/// body, so that the fuzzer explores both together.
class AnswerReply final : public QNetworkReply
{
public:
    explicit AnswerReply(QByteArrayView input)
    {
        const unsigned char choice = input.isEmpty() ? 0 : static_cast<unsigned char>(input.front());
        status = 400 + choice % 200;
        if (choice & 0x01)
            setRawHeader("X-Supabase-Api-Version", "2024-01-01");
        if (choice & 0x02)
            setRawHeader("X-Relay-Error", "true");
        if (choice & 0x04)
            setRawHeader("sb-error-code", "header_code");
        body = input.isEmpty() ? QByteArray() : input.sliced(1).toByteArray();
        open(QIODevice::ReadOnly);
    }

    void abort() override { }

    int status = 400;
    QByteArray body;

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace lumack::fuzz
