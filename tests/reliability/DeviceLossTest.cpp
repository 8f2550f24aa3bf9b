// The receiver unplugged mid-sentence while the port is open, behind a
// symbolic link as /dev/serial/by-id/ names are, and then plugged back in
// behind the same link.
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/ReceiverLink.h"
#include "tests/reliability/support/SmallFileSystem.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"
#include "ui/Form1.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

// A process that waits for events uses next to no processor time; one that
// spins on a dead device uses all it can get.
constexpr double kIdleCpuSeconds = 0.25;
constexpr int kIdleWindowMs = 1000;

double OwnCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(DeviceLossTest, ProgramSurvivesTheLinkedReceiverVanishingMidSentence)
{
    PseudoTerminal terminal;
    ReceiverLink link(terminal.Path());
    TempFolder folder;
    ProgramProcess program(link.Path(), folder.Path());
    TerminalFeed feed(terminal, program);

    const std::string first = NumberedSentences::Rmc(1);
    ASSERT_TRUE(feed.Send(first + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == first + "\r\n"; })) << program.Log();
    ASSERT_TRUE(feed.Send(NumberedSentences::Rmc(2).substr(0, 30)) && feed.WaitTaken());
    terminal.CloseSlave();
    terminal.CloseMaster();

    ASSERT_TRUE(WaitUntil([&] { return folder.Names().empty(); })) << "the hand-off files must go with the receiver";
    ASSERT_TRUE(program.Running()) << program.Log();
    const double before = program.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWindowMs));
    EXPECT_LT(program.CpuSeconds() - before, kIdleCpuSeconds) << "the program must idle, not spin on the dead device";

    // The receiver is back behind the same name; the program, still
    // responsive, ends cleanly on a signal.
    PseudoTerminal replacement;
    link.PointAt(replacement.Path());
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_THAT(folder.Names(), IsEmpty());
}

std::size_t Count(const std::string& text, const std::string& pattern)
{
    const std::regex wanted(pattern);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), wanted), std::sregex_iterator()));
}

// The receiver is unplugged, the hand-off folder turns read-only meanwhile,
// and the receiver comes back: the program must say that the folder is what
// stops it, once, instead of waiting on in silence with the receiver there;
// once the folder takes files again, hand-offs resume.
TEST(DeviceLossTest, FolderThatBecameUnusableWhileWaitingIsToldOnce)
{
    TempFolder base;
    const std::string handoff = base.PathOf("handoff");
    ASSERT_EQ(::mkdir(handoff.c_str(), 0755), 0);
    SmallFileSystem fileSystem(handoff);
    if (!fileSystem.Mounted())
        GTEST_SKIP() << "a small file system cannot be mounted here: " << fileSystem.Why();
    auto terminal = std::make_unique<PseudoTerminal>();
    ReceiverLink link(terminal->Path());
    ProgramProcess program(link.Path(), handoff, {"--reconnect", "--dir", handoff});
    const auto handedOff = [&](const std::string& sentence) {
        return WaitUntil([&] {
            std::ifstream in(handoff + "/mmfile.dat", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {}) == sentence + "\r\n";
        });
    };
    terminal->Write(NumberedSentences::Rmc(1) + "\r\n");
    ASSERT_TRUE(handedOff(NumberedSentences::Rmc(1))) << program.Log();

    terminal.reset();
    ASSERT_TRUE(WaitUntil([&] { return program.Log().find("waiting for it to come back") != std::string::npos; }))
        << program.Log();
    ASSERT_TRUE(fileSystem.SetReadOnly(true));
    PseudoTerminal replacement;
    link.PointAt(replacement.Path());
    ASSERT_TRUE(WaitUntil([&] { return Count(program.Log(), "error 8040 ") > 0; })) << program.Log();
    std::this_thread::sleep_for(std::chrono::seconds(4)); // a few more attempts
    EXPECT_EQ(Count(program.Log(), "error 8040 "), 1U) << program.Log();

    ASSERT_TRUE(fileSystem.SetReadOnly(false));
    ASSERT_TRUE(WaitUntil([&] { return program.HasOpen(replacement.Path()); })) << program.Log();
    replacement.Write(NumberedSentences::Rmc(2) + "\r\n");
    EXPECT_TRUE(handedOff(NumberedSentences::Rmc(2))) << program.Log();
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
}

// The same loss in the window, where "Go" can be pressed again.
class WindowDeviceLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<Form1>(QString::fromStdString(link.Path()), 4800, folder.Path());
        window->show();
        go = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        text = window->findChild<QLineEdit*>(QStringLiteral("Text2"));
        ASSERT_TRUE(go && text);
    }

    bool WaitForText(const std::string& expected)
    {
        return QTest::qWaitFor([&] { return text->text() == QString::fromStdString(expected); }, kGuardMs);
    }

    QMessageBox* ErrorBox() const { return window->findChild<QMessageBox*>(QStringLiteral("ErrorBox")); }

    // Reads up to where a sentence is cut off, then pulls the plug: the
    // window's port is the device's only reader by then.
    void UnplugMidSentence()
    {
        const std::string first = NumberedSentences::Rmc(1);
        QTest::mouseClick(go, Qt::LeftButton);
        ASSERT_TRUE(window->MSComm1().PortOpen());
        terminal->Write(first + "\r\n" + NumberedSentences::Rmc(99).substr(0, 30));
        ASSERT_TRUE(WaitForText(first));
        const int probe = ::open(terminal->Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                int waiting = 0;
                return probe < 0 || (::ioctl(probe, FIONREAD, &waiting) == 0 && waiting == 0);
            },
            kGuardMs));
        if (probe >= 0)
            ::close(probe);
        terminal->CloseSlave();
        terminal->CloseMaster();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBox() != nullptr; }, kGuardMs));
    }

    // A new receiver behind the same name, and "Go" again.
    void PlugBackIn()
    {
        ErrorBox()->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBox() == nullptr; }, kGuardMs));
        terminal = std::make_unique<PseudoTerminal>();
        link.PointAt(terminal->Path());
        QTest::mouseClick(go, Qt::LeftButton);
        ASSERT_EQ(ErrorBox(), nullptr) << ErrorBox()->informativeText().toStdString();
        ASSERT_TRUE(window->MSComm1().PortOpen());
    }

    std::unique_ptr<PseudoTerminal> terminal = std::make_unique<PseudoTerminal>();
    ReceiverLink link {terminal->Path()};
    TempFolder folder;
    std::unique_ptr<Form1> window;
    QPushButton* go = nullptr;
    QLineEdit* text = nullptr;
};

TEST_F(WindowDeviceLossTest, ReportsTheLossIdlesAndReadsAgainAfterGo)
{
    ASSERT_NO_FATAL_FAILURE(UnplugMidSentence());
    EXPECT_THAT(ErrorBox()->text().toStdString(), HasSubstr("8020"));
    EXPECT_THAT(ErrorBox()->text().toStdString(), HasSubstr(link.Path()));
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no stale position may stay behind";
    const double before = OwnCpuSeconds();
    QTest::qWait(kIdleWindowMs);
    EXPECT_LT(OwnCpuSeconds() - before, kIdleCpuSeconds) << "the window must idle, not spin on the dead device";

    ASSERT_NO_FATAL_FAILURE(PlugBackIn());
    for (int n = 2; n <= 4; ++n)
        terminal->Write(NumberedSentences::Rmc(n) + "\r\n");
    ASSERT_TRUE(WaitForText(NumberedSentences::Rmc(4)));
    EXPECT_EQ(folder.Read("mmfile.dat"), NumberedSentences::Rmc(4) + "\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

// The sentence cut off by the loss can never be finished: the receiver that
// was sending it is gone. Its start must not be glued to the first sentence
// of the receiver plugged in next, or the host gets a position made of two.
TEST_F(WindowDeviceLossTest, CutOffSentenceIsNotGluedToTheNextReceiversFirst)
{
    ASSERT_NO_FATAL_FAILURE(UnplugMidSentence());
    ASSERT_NO_FATAL_FAILURE(PlugBackIn());
    const std::string next = NumberedSentences::Rmc(2);
    terminal->Write(next + "\r\n");
    // The box was cleared at the loss: the first line it shows is the new receiver's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text->text().isEmpty(); }, kGuardMs));
    EXPECT_EQ(text->text().toStdString(), next);
    EXPECT_EQ(folder.Read("mmfile.dat"), next + "\r\n");
}

} // namespace
