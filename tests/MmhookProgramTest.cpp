// The installed program as a user runs it: its command line, and its end on
// a signal while sentences flow.
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QProcess>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using ::testing::IsEmpty;

constexpr int kGuardMs = 20000;

QString Binary()
{
    return qEnvironmentVariable("MMHOOK_BINARY", QStringLiteral("mmhook"));
}

struct Outcome {
    int status;
    QString out;
    QString err;
};

Outcome RunMmhook(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Binary(), arguments);
    process.waitForFinished(kGuardMs);
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(MmhookProgramTest, HelpAndVersionGoToStandardOutput)
{
    const Outcome help = RunMmhook({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: mmhook")));
    const Outcome version = RunMmhook({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("mmhook ")));
}

TEST(MmhookProgramTest, BadOptionExitsWithStatusTwoBeforeAnyWindow)
{
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QString::fromLatin1(name));
    for (const QStringList& arguments :
         {QStringList {QStringLiteral("--bogus")}, QStringList {QStringLiteral("--baud"), QStringLiteral("fast")},
          QStringList {QStringLiteral("--dir"), QStringLiteral("/nonexistent")}}) {
        const Outcome outcome = RunMmhook(arguments, noDisplay);
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("mmhook: "))) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("Usage: mmhook")));
        EXPECT_TRUE(outcome.out.isEmpty());
    }
}

TEST(MmhookProgramTest, NoDisplayGivesOnePlainMessage)
{
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QString::fromLatin1(name));
    const Outcome outcome = RunMmhook({}, noDisplay);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("mmhook: no graphical display"))) << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count(QLatin1Char('\n')), 2);
}

class SignalTable : public ::testing::TestWithParam<int> { };

// A signal while sentences flow ends the program as closing the window does.
TEST_P(SignalTable, EndsCleanlyAndRemovesTheFiles)
{
    PseudoTerminal terminal;
    TempFolder folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Binary(),
                  {QStringLiteral("--port"), QString::fromStdString(terminal.Path()), QStringLiteral("--dir"),
                   QString::fromStdString(folder.Path()), QStringLiteral("--go")});
    ASSERT_TRUE(process.waitForStarted(kGuardMs));

    std::atomic<bool> flowing {true};
    std::thread receiver([&] {
        while (flowing)
            terminal.TryWrite("$GPGGA,1*00\r\n$GPRMC,123519,A,4807.038,N*6A\r\n");
    });
    const bool handedOff = QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs);
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    const bool finished = process.waitForFinished(kGuardMs);
    flowing = false;
    receiver.join();

    ASSERT_TRUE(handedOff) << process.readAllStandardError().toStdString();
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_THAT(folder.Names(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTable, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
