#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "ui/Form1.h"

#include "pipeline/NmeaChecksum.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

// What the window shows of the port's state: which button is enabled, the
// placeholder text while no line is shown, the text box and the tip.

namespace {

constexpr int kGuardMs = 15000;

// A name as long as the links udev makes under /dev/serial/by-id.
constexpr char kLongName[] = "usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00";

const std::string kRmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

struct Window {
    // The window reads the pseudo-terminal, by its own path or, for
    // `longSource`, through a link with a long name as udev makes them.
    explicit Window(bool longSource)
        : long_(longSource)
    {
        if (longSource)
            std::filesystem::create_symlink(terminal.Path(), links.PathOf(kLongName));
        form = std::make_unique<Form1>(Serial(), 4800, folder.Path());
        form->show();
        go = form->findChild<QPushButton*>(QStringLiteral("Command1"));
        stop = form->findChild<QPushButton*>(QStringLiteral("Command2"));
        text = form->findChild<QLineEdit*>(QStringLiteral("Text2"));
    }

    [[nodiscard]] QString Serial() const
    {
        return QString::fromStdString(long_ ? links.PathOf(kLongName) : terminal.Path());
    }

    // A device path where nothing is.
    [[nodiscard]] QString Missing() const
    {
        return QString::fromStdString(long_ ? links.PathOf(std::string(kLongName) + "-gone") : "/dev/mmhook-gone");
    }

    // The source the window reads now.
    [[nodiscard]] QString Source() const { return form->Hook().PortName(); }

    // Sends `body` framed as a sentence with its checksum, `times` times.
    void Send(std::string_view body, int times = 3)
    {
        for (int i = 0; i < times; ++i)
            terminal.Write(NmeaChecksum::Frame(body) + "\r\n");
    }

    // Reads a TCP server on 127.0.0.1 that sends `bytes` to each client and
    // then nothing.
    void ReadServerSending(std::string bytes)
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, bytes] {
            while (QTcpSocket* client = server.nextPendingConnection())
                client->write(bytes.c_str());
        });
        form->ChooseSource(NetworkSource());
    }

    void ReadQuietServer() { ReadServerSending(NmeaChecksum::Frame("GPRMC,1").append("\r\n")); }

    // Reads a TCP port on 127.0.0.1 where nothing listens.
    void ReadRefusingServer()
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        const QString source = NetworkSource();
        server.close();
        form->ChooseSource(source);
    }

    [[nodiscard]] QString NetworkSource() const
    {
        return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    }

    void Unplug()
    {
        terminal.CloseSlave();
        terminal.CloseMaster();
    }

    bool long_;
    PseudoTerminal terminal;
    TempFolder links;
    TempFolder folder;
    QTcpServer server;
    std::unique_ptr<Form1> form;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
};

// The width a text box gives its text: inside its frame, less the text
// margins and the two pixels QLineEdit keeps free on either side.
int TextRoom(const QLineEdit& box)
{
    QStyleOptionFrame frame;
    frame.initFrom(&box);
    frame.rect = box.contentsRect();
    frame.lineWidth = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &box);
    frame.state |= QStyle::State_Sunken;
    const QRect contents
        = box.style()->subElementRect(QStyle::SE_LineEditContents, &frame, &box).marginsRemoved(box.textMargins());
    return contents.width() - 4;
}

// As QLineEdit paints a placeholder: cut at the end with "…" where it is too wide.
bool ShowsWhole(const QLineEdit& box, const QString& text)
{
    return box.fontMetrics().elidedText(text, Qt::ElideRight, TextRoom(box)) == text;
}

struct StateCase {
    const char* name;
    std::function<void(Window&)> act;
    // The whole status, or how it starts: a speed hunt goes on to name its speed.
    std::function<QString(const Window&)> status;
    bool goEnabled;
    bool stopEnabled;
    bool lineShown = false; // a sentence stands in the box over the placeholder
};

void GoAndSend(Window& w, const std::string& after)
{
    w.form->SetStaleSeconds(1);
    QTest::mouseClick(w.go, Qt::LeftButton);
    w.Send(kRmc, 1);
    static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
    w.terminal.Write(after);
}

const std::vector<StateCase>& StateCases()
{
    static const std::vector<StateCase> cases = {
        {"first start", [](Window& w) { w.form->SetFirstStart(true); },
         [](const Window& w) { return QStringLiteral("Right-click for settings. \"Go\" reads %1.").arg(w.Source()); },
         true, false},
        {"before Go", [](Window&) {},
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
        {"connecting",
         [](Window& w) {
             w.ReadQuietServer();
             w.form->Command1_Click();
         },
         [](const Window& w) { return QStringLiteral("Connecting to %1…").arg(w.Source()); }, false, true},
        {"open, nothing received", [](Window& w) { QTest::mouseClick(w.go, Qt::LeftButton); },
         [](const Window& w) { return QStringLiteral("Waiting for the first $GPRMC from %1…").arg(w.Source()); }, false,
         true},
        {"open, a sentence handed off",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
         },
         [](const Window& w) { return QStringLiteral("Waiting for the next $GPRMC from %1…").arg(w.Source()); }, false,
         true, true},
        {"finding the speed",
         [](Window& w) {
             w.form->MSComm1().SetLineSpeed(LineSpeed::Automatic());
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Finding the speed of %1: trying ").arg(w.Source()); }, false,
         true},
        {"NMEA from another talker",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPGSV,1,1,00");
             w.Send("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
         },
         [](const Window&) { return QStringLiteral("Right-click, Hand off other talkers: it sends $GNRMC"); }, false,
         true},
        {"NMEA without RMC",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
         },
         [](const Window& w) { return QStringLiteral("Receiving NMEA, but no $GPRMC yet from %1…").arg(w.Source()); },
         false, true},
        {"bytes that are not NMEA",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.terminal.Write("\x93\x11\xf0garbage\x85\r\n\xfe\xfe\x01\x80\r\n\x93\x11\xf0\x7f\r\n");
         },
         [](const Window&) { return QStringLiteral("Not NMEA: wrong speed? Right-click, Speed, Automatic"); }, false,
         true},
        {"network bytes that are not NMEA",
         [](Window& w) {
             w.ReadServerSending("\x93\x11\xf0garbage\x85\r\n\xfe\xfe\x01\x80\r\n\x93\x11\xf0\x7f\r\n");
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Bytes that are not NMEA from %1").arg(w.Source()); }, false,
         true},
        {"waiting for a device to appear",
         [](Window& w) {
             w.form->SetReconnect(true);
             w.form->ChooseSource(w.Missing());
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Waiting for %1 to appear…").arg(w.Source()); }, false, true},
        {"waiting for an unplugged device",
         [](Window& w) {
             w.form->SetReconnect(true);
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             w.Unplug();
         },
         [](const Window& w) { return QStringLiteral("Waiting for %1 to come back…").arg(w.Source()); }, false, true},
        {"waiting for a server to answer",
         [](Window& w) {
             w.form->SetReconnect(true);
             w.ReadRefusingServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Waiting for %1 to answer…").arg(w.Source()); }, false, true},
        {"silent source", [](Window& w) { GoAndSend(w, ""); },
         [](const Window& w) { return QStringLiteral("No data from %1 for 1 s").arg(w.Source()); }, false, true},
        {"silent but for noise", [](Window& w) { GoAndSend(w, "\x93\x11\xf0garbage\x85\r\n"); },
         [](const Window&) { return QStringLiteral("Only noise for 1 s: wrong speed? Right-click, Speed"); }, false,
         true},
        {"silent but for other sentences",
         [](Window& w) { GoAndSend(w, NmeaChecksum::Frame("GPGGA,123520,4807.038,N") + "\r\n"); },
         [](const Window& w) { return QStringLiteral("NMEA, but no $GPRMC from %1 for 1 s").arg(w.Source()); }, false,
         true},
        {"silent but for damaged sentences", [](Window& w) { GoAndSend(w, "$" + kRmc + "*00\r\n"); },
         [](const Window& w) { return QStringLiteral("Only damaged $GPRMC from %1 for 1 s").arg(w.Source()); }, false,
         true},
        {"silent but for the same position", [](Window& w) { GoAndSend(w, NmeaChecksum::Frame(kRmc) + "\r\n"); },
         [](const Window& w) {
             return QStringLiteral("The same position from %1 for 1 s (fix lost?)").arg(w.Source());
         },
         false, true},
        {"silent network source",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             w.ReadQuietServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("No data from %1 for 1 s").arg(w.Source()); }, true, false},
        {"silent device unplugged",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor(
                 [&] { return w.text->placeholderText().startsWith(QStringLiteral("No data")); }, kGuardMs));
             w.terminal.CloseMaster();
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
        {"a source chosen after a silence",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             w.ReadQuietServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
             static_cast<void>(QTest::qWaitFor([&] { return w.go->isEnabled(); }, kGuardMs));
             w.form->ChooseSource(w.Serial());
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
        {"stopped",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             QTest::mouseClick(w.stop, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
    };
    return cases;
}

// The tip's first line: the status whole.
QString TipStatus(const Window& window)
{
    return window.form->toolTip().section(QLatin1Char('\n'), 0, 0);
}

TEST(Form1StateTest, ButtonsAndPlaceholderTellEachStateApart)
{
    for (const StateCase& state : StateCases()) {
        SCOPED_TRACE(state.name);
        Window window(false);
        state.act(window);
        const QString expected = state.status(window);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return window.text->text().isEmpty() == !state.lineShown
                    && window.text->placeholderText().startsWith(expected);
            },
            kGuardMs))
            << "placeholder: " << window.text->placeholderText().toStdString()
            << "\ntext: " << window.text->text().toStdString();
        EXPECT_EQ(window.go->isEnabled(), state.goEnabled);
        EXPECT_EQ(window.stop->isEnabled(), state.stopEnabled);
    }
}

// At the designed size and the default font every status shows whole, but
// for a source's long path, which loses its middle, never its end; the tip
// holds the status whole, whatever the box shows.
TEST(Form1StateTest, EveryStatusFitsTheBoxAtTheDesignedSize)
{
    for (const bool longSource : {false, true}) {
        for (const StateCase& state : StateCases()) {
            SCOPED_TRACE(std::string(state.name) + (longSource ? ", long source" : ""));
            Window window(longSource);
            ASSERT_EQ(window.form->size(), QSize(398, 66));
            state.act(window);
            const bool reached
                = QTest::qWaitFor([&] { return TipStatus(window).startsWith(state.status(window)); }, kGuardMs);
            ASSERT_TRUE(reached) << "tip: " << window.form->toolTip().toStdString();
            const QString whole = TipStatus(window);
            const QString shown = window.text->placeholderText();
            EXPECT_TRUE(ShowsWhole(*window.text, shown)) << shown.toStdString();
            const QString source = window.Source();
            const qsizetype at = whole.indexOf(source);
            if (shown == whole)
                continue;
            ASSERT_NE(at, -1) << "only a path may be shortened: " << shown.toStdString();
            const QString before = whole.left(at);
            const QString after = whole.mid(at + source.size());
            ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
            const QString path = shown.mid(before.size(), shown.size() - before.size() - after.size());
            EXPECT_TRUE(path.contains(QStringLiteral("…"))) << path.toStdString();
            EXPECT_EQ(path.left(5), source.left(5)) << path.toStdString();
            EXPECT_EQ(path.right(5), source.right(5)) << path.toStdString();
        }
    }
}

// The width of a shortened path and of the words around it do not add up
// exactly to the width of the whole line, so a path is tried in many
// spellings: every one must leave the whole status inside the box.
TEST(Form1StateTest, AShortenedPathLeavesTheWholeStatusInsideTheBox)
{
    Window window(false);
    std::minstd_rand random(20261213);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int i = 0; i < 300; ++i) {
        std::string name = "/dev/serial/by-id/usb-";
        for (int c = 0; c < 60; ++c)
            name += letters[pick(random)];
        window.form->ChooseSource(QString::fromStdString(name));
        const QString shown = window.text->placeholderText();
        ASSERT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_TRUE(ShowsWhole(*window.text, shown)) << shown.toStdString();
    }
}

TEST(Form1StateTest, HandingOffOtherTalkersShowsTheirSentences)
{
    Window window(false);
    window.form->SetAcceptAnyTalker(true);
    QTest::mouseClick(window.go, Qt::LeftButton);
    window.Send("GNRMC,1", 1);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.text->text() == NmeaChecksum::Frame("GPRMC,1").c_str(); }, kGuardMs));
}

TEST(Form1StateTest, TextBoxIsReadOnlyButSelectable)
{
    Window window(false);
    QTest::mouseClick(window.go, Qt::LeftButton);
    window.terminal.Write("$GPRMC,copy me\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.text->text() == QStringLiteral("$GPRMC,copy me"); }, kGuardMs));
    window.text->setFocus();
    QTest::keyClicks(window.text, QStringLiteral("typed"));
    EXPECT_EQ(window.text->text(), QStringLiteral("$GPRMC,copy me"));
    EXPECT_TRUE(window.text->isReadOnly());
    window.text->selectAll();
    EXPECT_EQ(window.text->selectedText(), QStringLiteral("$GPRMC,copy me"));
}

TEST(Form1StateTest, TextBoxWidensWithTheWindowAndTheButtonsStay)
{
    Window window(false);
    const QRect go = window.go->geometry();
    const QRect stop = window.stop->geometry();
    EXPECT_EQ(window.text->geometry(), QRect(6, 36, 383, 21));
    window.form->resize(600, 66);
    EXPECT_EQ(window.text->geometry(), QRect(6, 36, 585, 21));
    EXPECT_EQ(window.go->geometry(), go);
    EXPECT_EQ(window.stop->geometry(), stop);
}

TEST(Form1StateTest, TipNamesTheSourceAndTheFolder)
{
    Window window(false);
    const QString tip = window.form->toolTip();
    EXPECT_TRUE(tip.contains(window.Source())) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(window.folder.Path()))) << tip.toStdString();
}

} // namespace
