#include "signals/ClientIds.h"

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

TEST(ClientIds, SequentialIdsCountUpInCanonicalUpperCaseText)
{
    SequentialClientIds ids;
    std::vector<std::string> texts;
    for (int i = 0; i < 256; ++i)
        texts.push_back(uuidText(ids.next()).toStdString());
    EXPECT_EQ(texts[0], "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(texts[8], "00000000-0000-0000-0000-000000000009");
    EXPECT_EQ(texts[9], "00000000-0000-0000-0000-00000000000A");
    EXPECT_EQ(texts[255], "00000000-0000-0000-0000-000000000100");
}

TEST(ClientIds, TextIsCanonicalBothWays)
{
    const QUuid id = QUuid::fromString(u"8d3a1c52-0f3b-4f0b-9e43-2b8f5a6c7d11");
    EXPECT_EQ(uuidText(id).toStdString(), "8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11");
    EXPECT_EQ(uuidFromText(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"), id);
    EXPECT_EQ(uuidFromText(u"8d3a1c52-0f3b-4f0b-9e43-2b8f5a6c7d11"), id);
    for (const char16_t *bad : { u"{8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11}", u"8D3A1C520F3B4F0B9E432B8F5A6C7D11",
             u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D1", u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D1G",
             u"8D3A1C52+0F3B-4F0B-9E43-2B8F5A6C7D11", u"" })
        EXPECT_FALSE(uuidFromText(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(ClientIds, RandomIdsAreVersion4AndDistinct)
{
    RandomClientIds ids;
    const QUuid a = ids.next();
    const QUuid b = ids.next();
    EXPECT_EQ(a.version(), QUuid::Random);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace lumack::signals
