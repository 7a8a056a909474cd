// The microphone probe against a real PulseAudio daemon that the test starts on a private socket,
// with real recording clients (parecord).

#include "ChildProcess.h"
#include "PulseServer.h"
#include "XServer.h"

#include "platform/linux/media/MicrophoneProbePulse.h"

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class MicrophoneProbePulseTest : public ::testing::Test
{
protected:
    test::PulseServer server;

    void SetUp() override { ASSERT_FALSE(server.address().isEmpty()) << server.error().toStdString(); }

    /// Waits until the daemon itself reports `state` for `source`.
    void expectSourceState(const QString &source, const QByteArray &state)
    {
        EXPECT_TRUE(eventually([&] { return server.sourceState(source) == state; }))
            << source.toStdString() << " is " << server.sourceState(source).toStdString() << ", not "
            << state.toStdString();
    }
};

TEST_F(MicrophoneProbePulseTest, OnlyARecordingOfTheDefaultSourceCounts)
{
    MicrophoneProbePulse probe({ server.address() });
    EXPECT_FALSE(probe.isMicrophoneInUse());
    EXPECT_TRUE(probe.isConnected());

    // The probe hears of the source changes in the order they happen, so once it has seen the
    // default source start and stop, it has also seen the other one running all along.
    auto line = server.record(QStringLiteral("line"));
    ASSERT_TRUE(line);
    expectSourceState(QStringLiteral("line"), "RUNNING");
    auto mic = server.record(QStringLiteral("mic"));
    ASSERT_TRUE(mic);
    EXPECT_TRUE(eventually([&] { return probe.isMicrophoneInUse(); })) << "recording from the default source";
    test::endProcess(*mic);
    EXPECT_TRUE(eventually([&] { return !probe.isMicrophoneInUse(); })) << "the recorder of the default ended";
    expectSourceState(QStringLiteral("line"), "RUNNING");
    EXPECT_FALSE(probe.isMicrophoneInUse()) << "a running source that is not the default counted";

    // Making the running source the default makes it the microphone.
    ASSERT_TRUE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("line") }));
    EXPECT_TRUE(eventually([&] { return probe.isMicrophoneInUse(); })) << "the new default is running";
    test::endProcess(*line);
}

TEST_F(MicrophoneProbePulseTest, AServerThatGoesAwayIsNotInUseAndIsFoundAgainWhenItReturns)
{
    MicrophoneProbePulse probe({ server.address(), 50ms });
    auto mic = server.record(QStringLiteral("mic"));
    ASSERT_TRUE(mic);
    ASSERT_TRUE(eventually([&] { return probe.isMicrophoneInUse(); }));

    server.kill();
    test::endProcess(*mic);
    EXPECT_TRUE(eventually([&] { return !probe.isConnected(); }));
    EXPECT_FALSE(probe.isMicrophoneInUse());

    ASSERT_TRUE(server.start()) << server.error().toStdString();
    mic = server.record(QStringLiteral("mic"));
    ASSERT_TRUE(mic);
    EXPECT_TRUE(eventually([&] { return probe.isMicrophoneInUse(); }, 10000)) << "not reconnected";
    EXPECT_TRUE(probe.isConnected());
    test::endProcess(*mic);
}

TEST(MicrophoneProbePulseNoServerTest, NoServerIsNotInUse)
{
    MicrophoneProbePulse probe({ "unix:/nonexistent/lumack-test/native" });
    EXPECT_FALSE(probe.isMicrophoneInUse());
    EXPECT_FALSE(probe.isConnected());
    EXPECT_FALSE(probe.isMicrophoneInUse());
}

} // namespace
} // namespace lumack::platform
