// Query strings as the sign-in flows read and write them. Contract: the items read from any text,
// written back with the flows' encoder, read as the same names and values in the same order, and
// `firstValue` is the first item of a name when its value is not empty.
#include "FuzzContract.h"

#include "account/UrlParameters.h"

using namespace lumack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QList<account::UrlParameter> items = account::urlParameters(text);
    QList<std::pair<QString, QString>> pairs;
    for (const account::UrlParameter &item : items)
        pairs.append({ item.name, item.value.value_or(QString()) });

    const QString encoded = account::encodeQuery(pairs);
    for (const QChar c : encoded)
        fuzz::require(
            c.unicode() < 128 && c != u' ' && c != u'+' && c != u'#', "the encoder writes plain ASCII", encoded);
    const QList<account::UrlParameter> again = account::urlParameters(encoded);
    fuzz::require(again.size() == pairs.size(), "written items read back as many", encoded);
    for (qsizetype i = 0; i < again.size(); ++i) {
        fuzz::require(again[i].name == pairs[i].first && again[i].value == pairs[i].second,
            "written items read back as they were", encoded);
    }
    if (!items.isEmpty()) {
        const auto first = account::firstValue(items, items.front().name);
        fuzz::require(
            first == (items.front().value && !items.front().value->isEmpty() ? items.front().value : std::nullopt),
            "firstValue is the first item's non-empty value");
    }
    return 0;
}
