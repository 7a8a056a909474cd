// The os-release text and the DMI product and vendor texts. Contract: a pretty name is never empty
// nor padded; a model is never empty, never padded, and always names the product given.
#include "FuzzContract.h"

#include "platform/linux/system/DeviceFactsLinux.h"

using namespace lumack;
using platform::DeviceFactsLinux;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    if (const auto pretty = DeviceFactsLinux::prettyNameFrom(bytes))
        fuzz::require(!pretty->isEmpty() && *pretty == pretty->trimmed(), "a pretty name is neither empty nor padded");

    // The DMI files: the product name, then the vendor after the first line feed.
    const qsizetype split = bytes.indexOf('\n');
    const QString product = QString::fromUtf8(split < 0 ? bytes : bytes.first(split));
    const QString vendor = split < 0 ? QString() : QString::fromUtf8(bytes.sliced(split + 1));
    if (const auto model = DeviceFactsLinux::modelFrom(product, vendor)) {
        fuzz::require(!model->isEmpty() && *model == model->trimmed(), "a model is neither empty nor padded", *model);
        fuzz::require(model->endsWith(product.trimmed()), "a model names the product", *model);
    }
    return 0;
}
