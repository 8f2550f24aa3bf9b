#include "ui/Form1.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kGuardMs = 10000;

class Form1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<Form1>(QString::fromStdString(terminal.Path()), 4800, folder.Path());
        window->show();
        go = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        stop = window->findChild<QPushButton*>(QStringLiteral("Command2"));
        text = window->findChild<QLineEdit*>(QStringLiteral("Text2"));
        ASSERT_TRUE(go && stop && text);
    }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    bool WaitForText(const QString& expected)
    {
        return QTest::qWaitFor([&] { return text->text() == expected; }, kGuardMs);
    }

    QMessageBox* ErrorBox() const { return window->findChild<QMessageBox*>(QStringLiteral("ErrorBox")); }

    PseudoTerminal terminal;
    TempFolder folder;
    std::unique_ptr<Form1> window;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
};

TEST_F(Form1Test, LaysOutTheWindowAsDesigned)
{
    EXPECT_EQ(window->windowTitle(), "Telmarrow Moving Map File Hook Example");
    EXPECT_EQ(window->size(), QSize(398, 66));
    EXPECT_EQ(go->text(), "Go");
    EXPECT_EQ(stop->text(), "Stop");
    EXPECT_EQ(go->geometry(), QRect(6, 4, 75, 25));
    EXPECT_EQ(text->geometry(), QRect(6, 36, 383, 21));
    EXPECT_EQ(stop->geometry(), QRect(102, 4, 73, 25));
    EXPECT_TRUE(text->text().isEmpty());
    EXPECT_FALSE(text->isReadOnly());
    EXPECT_EQ(go->nextInFocusChain(), text);
    EXPECT_EQ(text->nextInFocusChain(), stop);
    EXPECT_NE(window->findChild<CommPort*>(QStringLiteral("MSComm1")), nullptr);

    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_THAT(icon.availableSizes(), ElementsAre(QSize(32, 32), QSize(16, 16)));
}

TEST_F(Form1Test, StartingOpensNoPortAndWritesNoFile)
{
    QTest::qWait(50);
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST_F(Form1Test, GoHandsOffSentencesAndShowsTheLatest)
{
    text->setText(QStringLiteral("typed by the user"));
    Click(go);
    ASSERT_TRUE(window->MSComm1().PortOpen());
    terminal.Write("$GPGGA,1*00\r\n$GPRMC,first*00\r\n$GPGSV,3*00\r\n$GPRMC,second*00\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,second*00")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,second*00\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

TEST_F(Form1Test, HighBytesShowAsLatin1AndReachTheFileUnchanged)
{
    Click(go);
    terminal.Write("$GPRMC,caf\xe9\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,caf\u00e9")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,caf\xe9\r\n");
}

TEST_F(Form1Test, StopRemovesTheFilesAndKeepsThePartialLine)
{
    Click(go);
    terminal.Write("$GPRMC,1*00\r\n$GPRMC,par");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,1*00")));
    QTest::qWait(100); // let the partial line arrive
    Click(stop);
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_EQ(text->text(), "$GPRMC,1*00") << "Stop leaves the text box alone";

    Click(go);
    terminal.Write("tial*00\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,partial*00")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,partial*00\r\n");
}

TEST_F(Form1Test, ClosingTheWindowClosesThePortAndRemovesTheFiles)
{
    Click(go);
    terminal.Write("$GPRMC,1*00\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,1*00")));
    EXPECT_TRUE(window->close()) << "closing is never refused";
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST_F(Form1Test, MissingPortShowsTheErrorAndTheWindowStaysUsable)
{
    window->MSComm1().SetPortName(QStringLiteral("/dev/mmhook-no-such-port"));
    Click(go);
    QMessageBox* box = ErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("8002")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("/dev/mmhook-no-such-port")));
    EXPECT_FALSE(box->informativeText().isEmpty());
    EXPECT_FALSE(window->MSComm1().PortOpen());
    box->accept();

    window->MSComm1().SetPortName(QString::fromStdString(terminal.Path()));
    Click(go);
    terminal.Write("$GPRMC,ok\r\n");
    EXPECT_TRUE(WaitForText(QStringLiteral("$GPRMC,ok")));
}

TEST_F(Form1Test, GoTwiceReportsAndKeepsReading)
{
    Click(go);
    Click(go);
    QMessageBox* box = ErrorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("8005")));
    box->accept();
    EXPECT_TRUE(window->MSComm1().PortOpen());
    terminal.Write("$GPRMC,still\r\n");
    EXPECT_TRUE(WaitForText(QStringLiteral("$GPRMC,still")));
}

TEST_F(Form1Test, UnpluggedReceiverRemovesTheFilesAndShowsTheError)
{
    Click(go);
    terminal.Write("$GPRMC,last*00\r\n$GPRMC,cut");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,last*00")));
    terminal.CloseSlave();
    terminal.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBox() != nullptr; }, kGuardMs));
    EXPECT_TRUE(ErrorBox()->text().contains(QStringLiteral("8020")));
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no stale position may stay behind";
    EXPECT_TRUE(window->isVisible());
}

// Under an endless flood of sentences the window still takes a click, and
// after "Stop" nothing more is handed off.
TEST_F(Form1Test, StopTakesEffectAtOnceUnderAFlood)
{
    Click(go);
    std::atomic<bool> flooding {true};
    std::thread writer([&] {
        std::string chunk;
        while (chunk.size() < 4000)
            chunk += "$GPGGA,flood*00\r\n$GPRMC,flood*00\r\n";
        while (flooding)
            terminal.TryWrite(chunk);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs));
    bool clicked = false;
    QTimer::singleShot(0, stop, [&] {
        Click(stop);
        clicked = true;
    });
    const bool ran = QTest::qWaitFor([&] { return clicked; }, kGuardMs);
    EXPECT_FALSE(window->MSComm1().PortOpen());
    QTest::qWait(200);
    flooding = false;
    writer.join();
    ASSERT_TRUE(ran) << "the click must get through while input keeps coming";
    EXPECT_THAT(folder.Names(), IsEmpty()) << "nothing is handed off after Stop";
}

} // namespace
