#include "ui/Form1.h"
#include "tests/support/BoxText.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include "comm/PortCatalog.h"
#include "pipeline/FolderLock.h"
#include "pipeline/LineBuffer.h"
#include "pipeline/NmeaChecksum.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kGuardMs = 10000;

class Form1Test : public ::testing::Test {
public:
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

    // Clicks `button` as the window system would: through the window, where a
    // modal dialog would hold the click back.
    void ClickThroughWindow(QPushButton* button)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(window.get(), button->rect().center()));
    }

    bool WaitForText(const QString& expected)
    {
        return QTest::qWaitFor([&] { return text->text() == expected; }, kGuardMs);
    }

    // The number the box shows.
    int Number() const
    {
        return ErrorBox() ? BoxText::Plain(ErrorBox()->text()).section(QLatin1Char(' '), 1, 1).toInt() : 0;
    }

    QMessageBox* ErrorBox() const { return window->findChild<QMessageBox*>(QStringLiteral("ErrorBox")); }

    qsizetype ErrorBoxCount() const { return window->findChildren<QMessageBox*>(QStringLiteral("ErrorBox")).size(); }

    PseudoTerminal terminal;
    TempFolder folder;
    std::unique_ptr<Form1> window;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
    std::optional<FolderLock> otherLock; // another mmhook's claim on the folder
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
    EXPECT_TRUE(text->isReadOnly()) << "it only shows; its line can still be selected and copied";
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
    terminal.Write("$GPGGA,1*00\r\n$GPRMC,first*1D\r\n$GPGSV,3*00\r\n$GPRMC,second*77\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,second*77")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,second*77\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

TEST_F(Form1Test, HighBytesShowAsLatin1AndReachTheFileUnchanged)
{
    Click(go);
    terminal.Write("$GPRMC,caf\xe9\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,caf\u00e9")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,caf\xe9\r\n");
}

// A line cut by Stop can never be finished: what comes after the next Go
// (bytes lost meanwhile, another receiver) must not be glued onto it.
TEST_F(Form1Test, StopRemovesTheFilesAndDropsThePartialLine)
{
    Click(go);
    terminal.Write("$GPRMC,1*56\r\n$GPRMC,par");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,1*56")));
    QTest::qWait(100); // let the partial line arrive
    Click(stop);
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_EQ(text->text(), "") << "a stopped source shows no line as if it were live";

    Click(go);
    terminal.Write("tial*14\r\n");
    QTest::qWait(300);
    EXPECT_THAT(folder.Names(), IsEmpty()) << "the tail was glued onto the line Stop cut";
    terminal.Write("$GPRMC,2*55\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,2*55")));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,2*55\r\n");
}

TEST_F(Form1Test, ClosingTheWindowClosesThePortAndRemovesTheFiles)
{
    Click(go);
    terminal.Write("$GPRMC,1*56\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,1*56")));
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
    const std::string ports = PortCatalog::Listing(PortCatalog::Available());
    EXPECT_THAT(box->informativeText().toStdString(), HasSubstr(ports.substr(0, ports.find('\n'))))
        << "the box names the ports there are, so the user sees what to choose";
    EXPECT_THAT(box->informativeText().toStdString(), HasSubstr("right-click, Source")) << "and where to choose one";
    EXPECT_FALSE(window->MSComm1().PortOpen());
    box->accept();

    window->MSComm1().SetPortName(QString::fromStdString(terminal.Path()));
    Click(go);
    terminal.Write("$GPRMC,ok\r\n");
    EXPECT_TRUE(WaitForText(QStringLiteral("$GPRMC,ok")));
}

// A box wraps its lines where they are too long, and a line may break after
// any '/': a path it shows stays whole on one line, however long.
TEST_F(Form1Test, ABoxNeverBreaksAPath)
{
    const QString path
        = QStringLiteral("/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00");
    window->ChooseSource(path);
    Click(go);
    ASSERT_NE(ErrorBox(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ErrorBox()));
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        SCOPED_TRACE(name);
        const auto* label = ErrorBox()->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        const QStringList lines = BoxText::LaidOutLines(*label);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(path); }))
            << lines.join(QStringLiteral("|")).toStdString();
    }
}

TEST_F(Form1Test, GoTwiceRaisesNoBoxAndKeepsReading)
{
    Click(go);
    Click(go);
    window->Command1_Click(); // as --go would, past the disabled button
    EXPECT_EQ(ErrorBox(), nullptr);
    EXPECT_TRUE(window->MSComm1().PortOpen());
    terminal.Write("$GPRMC,still\r\n");
    EXPECT_TRUE(WaitForText(QStringLiteral("$GPRMC,still")));
}

TEST_F(Form1Test, UnpluggedReceiverRemovesTheFilesAndShowsTheError)
{
    Click(go);
    terminal.Write("$GPRMC,last*6D\r\n$GPRMC,cut");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,last*6D")));
    terminal.CloseSlave();
    terminal.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBox() != nullptr; }, kGuardMs));
    EXPECT_TRUE(ErrorBox()->text().contains(QStringLiteral("8020")));
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no stale position may stay behind";
    EXPECT_EQ(text->text(), "") << "nor a stale line in the box";
    EXPECT_TRUE(window->isVisible());
}

// While an error box is up the port goes on working and "Stop" takes a click
// from the window system: the box does not block its window.
TEST_F(Form1Test, ErrorBoxLeavesTheWindowWorking)
{
    window->MSComm1().SetPortName(QStringLiteral("/dev/mmhook-no-such-port"));
    ClickThroughWindow(go);
    ASSERT_NE(ErrorBox(), nullptr);
    EXPECT_EQ(ErrorBox()->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    window->MSComm1().SetPortName(QString::fromStdString(terminal.Path()));
    ClickThroughWindow(go);
    ASSERT_TRUE(window->MSComm1().PortOpen());
    terminal.Write("$GPRMC,behind the box\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,behind the box")));
    ClickThroughWindow(stop);
    EXPECT_FALSE(window->MSComm1().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
    ClickThroughWindow(go);
    EXPECT_TRUE(window->MSComm1().PortOpen());
}

TEST_F(Form1Test, RepeatedErrorKeepsOneBox)
{
    window->MSComm1().SetPortName(QStringLiteral("/dev/mmhook-no-such-port"));
    for (int i = 0; i < 3; ++i)
        Click(go);
    ASSERT_NE(ErrorBox(), nullptr);
    EXPECT_EQ(ErrorBoxCount(), 1);
    EXPECT_TRUE(ErrorBox()->isVisible());
    EXPECT_TRUE(ErrorBox()->text().contains(QStringLiteral("8002")));
}

// The box shows a sentence from its first character (talker, time, status),
// as a text box does when its text is set, not scrolled to the checksum.
TEST_F(Form1Test, SentenceShowsFromItsStart)
{
    const QString sentence = QStringLiteral("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A*07");
    Click(go);
    terminal.Write(sentence.toStdString() + "\r\n");
    ASSERT_TRUE(WaitForText(sentence));
    EXPECT_EQ(text->cursorPosition(), 0);
}

// The box shows the whole of the longest line the line buffer accepts.
TEST_F(Form1Test, LongestAcceptedLineShowsWhole)
{
    std::string line = "$GPRMC,";
    line.resize(LineBuffer::kCapacity, 'x');
    Click(go);
    std::thread writer([&] { terminal.Write(line + "\r\n"); }); // more than the terminal holds at once
    const bool shown = QTest::qWaitFor([&] { return text->text().startsWith(QStringLiteral("$GPRMC,x")); }, kGuardMs);
    writer.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(text->text().size(), static_cast<qsizetype>(line.size()));
    EXPECT_EQ(folder.Read("mmfile.dat"), line + "\r\n");
}

// Closing removes hand-off files left in a folder no other mmhook holds (a
// run that crashed left them), even when the port was never opened ("Stop" is
// disabled then), so no old position stays behind; the user's own files stay.
// Nothing is reported.
TEST_F(Form1Test, ClosingWithThePortNeverOpenedRemovesLeftoversQuietly)
{
    folder.Write("mmfile.dat", "$GPRMC,old\r\n");
    folder.Write("MMFILE.FLG", "x\r\n");
    folder.Write("notes.txt", "mine");
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(window->close());
    EXPECT_THAT(folder.Names(), ElementsAre("notes.txt"));
    EXPECT_EQ(ErrorBox(), nullptr);
}

// Only what mmhook writes goes: the user's own mmfile.txt survives Go, Stop
// and closing.
TEST_F(Form1Test, UsersOwnMmfileSurvivesGoStopAndClosing)
{
    folder.Write("mmfile.txt", "my notes");
    Click(go);
    terminal.Write("$GPRMC,1*56\r\n");
    ASSERT_TRUE(WaitForText(QStringLiteral("$GPRMC,1*56")));
    Click(stop);
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.txt"));
    Click(go);
    EXPECT_TRUE(window->close());
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.txt"));
    EXPECT_EQ(folder.Read("mmfile.txt"), "my notes");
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
            chunk += "$GPGGA,flood*00\r\n$GPRMC,flood*09\r\n";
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

struct BoxCase {
    const char* name;
    std::function<void(Form1Test&)> act; // leads to the box, "Go" included
    std::function<QString(Form1Test&)> heading; // what the box's text starts with
    const char* remedy; // how the window names what mends it
    bool aboutTheFolder = false; // headed by the folder's path
    const char* untrue = nullptr; // what the box must not say here
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

QString FolderHeading(Form1Test& t)
{
    return QStringLiteral("Error %1 in the hand-off folder ").arg(t.Number());
}

// A sentence that is handed off, then `after` until the source counts as silent.
void FreshThen(Form1Test& t, const std::string& after)
{
    t.window->SetStaleSeconds(1);
    t.Click(t.go);
    t.terminal.Write(NmeaChecksum::Frame("GPRMC,fresh") + "\r\n");
    ASSERT_TRUE(t.WaitForText(QString::fromStdString(NmeaChecksum::Frame("GPRMC,fresh"))));
    t.terminal.Write(after);
}

const BoxCase kBoxes[] = {
    {"NoDeviceThere",
     [](Form1Test& t) {
         t.window->ChooseSource(QStringLiteral("/dev/mmhook-no-such-port"));
         t.Click(t.go);
     },
     [](Form1Test&) { return QStringLiteral("Error 8002 on /dev/mmhook-no-such-port"); }, "right-click, Source"},
    {"NoDeviceAtAll",
     [](Form1Test& t) {
         t.window->ChooseSource(QString::fromStdString(t.folder.Write("notes.txt", "mine")));
         t.Click(t.go);
     },
     [](Form1Test& t) { return QStringLiteral("Error 8015 on %1").arg(t.window->Hook().PortName()); },
     "choose the receiver's port: right-click, Source"},
    {"FolderGone",
     [](Form1Test& t) {
         t.window->Hook().SetFolder(t.folder.PathOf("gone"));
         t.Click(t.go);
     },
     FolderHeading, "choose another folder: right-click, Hand-off folder…", true},
    {"FolderAnotherMmhookHolds",
     [](Form1Test& t) {
         t.otherLock.emplace(t.folder.Path());
         ASSERT_EQ(t.otherLock->Take(), std::nullopt);
         t.Click(t.go);
     },
     FolderHeading, "choose another folder: right-click, Hand-off folder…", true},
    {"SilenceOfNoise", [](Form1Test& t) { FreshThen(t, "\x93\x11\xf0garbage\x85\r\n"); },
     [](Form1Test& t) { return QStringLiteral("Error 8035 on %1").arg(t.window->Hook().PortName()); },
     "right-click, Speed"},
    {"SilenceOfOtherTalkers", [](Form1Test& t) { FreshThen(t, NmeaChecksum::Frame("GNRMC,other") + "\r\n"); },
     [](Form1Test& t) { return QStringLiteral("Error 8035 on %1").arg(t.window->Hook().PortName()); },
     "right-click, Hand off other talkers"},
    {"SilenceBeforeAnyPosition",
     [](Form1Test& t) {
         t.window->SetStaleSeconds(1);
         t.Click(t.go);
     },
     [](Form1Test& t) { return QStringLiteral("Error 8035 on %1").arg(t.window->Hook().PortName()); },
     "no hand-off file stands", false, "removed"},
    {"DeviceUnplugged",
     [](Form1Test& t) {
         t.Click(t.go);
         t.terminal.Write("$GPRMC,last*6D\r\n");
         ASSERT_TRUE(t.WaitForText(QStringLiteral("$GPRMC,last*6D")));
         t.terminal.CloseSlave();
         t.terminal.CloseMaster();
     },
     [](Form1Test& t) { return QStringLiteral("Error 8020 on %1").arg(t.window->Hook().PortName()); },
     "press \"Go\" once it is back, or right-click, Reconnect by itself"},
    {"HandoffBlockedByAFolderInItsWay",
     [](Form1Test& t) {
         t.Click(t.go);
         t.terminal.Write("$GPRMC,1*56\r\n");
         ASSERT_TRUE(t.WaitForText(QStringLiteral("$GPRMC,1*56")));
         std::filesystem::remove(t.folder.PathOf("mmfile.dat"));
         std::filesystem::create_directory(t.folder.PathOf("mmfile.dat"));
         t.terminal.Write("$GPRMC,2*55\r\n");
     },
     FolderHeading, "Move away what stands under the file's name", true, "Free some space"},
};

class ErrorBoxTable : public Form1Test, public ::testing::WithParamInterface<BoxCase> { };

// Every error box of the window is titled with the program's short name,
// headed by what it is about (the folder, when the folder is the problem),
// and names the menu item that mends it: never a command-line option.
TEST_P(ErrorBoxTable, SpeaksTheWindowsWords)
{
    const BoxCase& c = GetParam();
    c.act(*this);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBox() != nullptr; }, kGuardMs));
    QMessageBox* box = ErrorBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("mmhook"));
    const QString heading = BoxText::Plain(box->text());
    EXPECT_TRUE(heading.startsWith(c.heading(*this))) << heading.toStdString();
    if (c.aboutTheFolder) {
        EXPECT_TRUE(heading.endsWith(QDir(QString::fromStdString(window->Hook().Folder())).absolutePath()))
            << heading.toStdString();
    }
    const std::string said = (heading + QStringLiteral(" ") + BoxText::Plain(box->informativeText())).toStdString();
    EXPECT_THAT(said, HasSubstr(c.remedy));
    if (c.untrue) {
        EXPECT_THAT(said, Not(HasSubstr(c.untrue)));
    }
    EXPECT_THAT(said, Not(ContainsRegex("--[a-z]"))) << "no command-line option in the window";
}

INSTANTIATE_TEST_SUITE_P(Boxes, ErrorBoxTable, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
