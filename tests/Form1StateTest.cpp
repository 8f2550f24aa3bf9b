/*
 * Checks what the window shows for each state of its source: which of the two buttons is enabled,
 * the placeholder text while no line is shown, the line itself, and the tooltip. Window builds one
 * Form1 on a pseudo-terminal, or on a long-named link to it, and also holds a TCP server and a
 * folder lock for the network and folder cases. StateCases pairs each action that leads to a state
 * with the status expected and the buttons' state; two tests run every case on a fresh Window, one
 * checking the placeholder and buttons, the other that the status fits the box at the designed
 * size. TextRoom and ShowsWhole reproduce how QLineEdit cuts text too wide for it, so a test can
 * tell whether a string shows whole. The remaining tests cover the tip, the read-only box,
 * resizing, and a line held while it is selected.
 */
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "ui/Form1.h"

#include "pipeline/FolderLock.h"
#include "pipeline/NmeaChecksum.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

// What the window shows of the port's state: which button is enabled, the
// placeholder text while no line is shown, the text box and the tip.

namespace {

// Upper bound for every wait; 15 s, longer than the menu tests' 10 s, because some states here
// come only after connections fail or sources go silent.
constexpr int kGuardMs = 15000;

// A name as long as the links udev makes under /dev/serial/by-id.
constexpr char kLongName[] = "usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00";

// The body of a $GPRMC sentence, with no "$" and no checksum; Send and NmeaChecksum::Frame add
// them.
const std::string kRmc = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

// Members are declared in the order they are built: the terminal and the link folder exist before
// the constructor's body runs, and form, declared after everything it reads from, is destroyed
// first.
struct Window {
    // The window reads the pseudo-terminal, by its own path or, for
    // `longSource`, through a link with a long name as udev makes them.
    explicit Window(bool longSource)
        : long_(longSource)
    {
        // The link must exist before the form is given its path.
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
        // The path the window is given: either the link or the terminal itself.
        return QString::fromStdString(long_ ? links.PathOf(kLongName) : terminal.Path());
    }

    // A device path where nothing is.
    [[nodiscard]] QString Missing() const
    {
        // For a long source, the missing path is long too, so the statuses naming it are tested at
        // that length.
        return QString::fromStdString(long_ ? links.PathOf(std::string(kLongName) + "-gone") : "/dev/mmhook-gone");
    }

    // The source the window reads now.
    [[nodiscard]] QString Source() const { return form->Hook().PortName(); }

    // Sends `body` framed as a sentence with its checksum, `times` times.
    void Send(std::string_view body, int times = 3)
    {
        // Each repetition is a whole framed line, ending in CR LF.
        for (int i = 0; i < times; ++i)
            terminal.Write(NmeaChecksum::Frame(body) + "\r\n");
    }

    // Reads a TCP server on 127.0.0.1 that sends `bytes` to each client and
    // then nothing.
    void ReadServerSending(std::string bytes)
    {
        // Listens on a port the system picks; NetworkSource reads which one.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // Each client gets the bytes once; the connection stays open and sends nothing more.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, bytes] {
            while (QTcpSocket* client = server.nextPendingConnection())
                client->write(bytes.c_str());
        });
        // Only chooses the source; the caller presses Go.
        form->ChooseSource(NetworkSource());
    }

    // One framed sentence, then silence.
    void ReadQuietServer() { ReadServerSending(NmeaChecksum::Frame("GPRMC,1").append("\r\n")); }

    // Reads a TCP port on 127.0.0.1 where nothing listens.
    void ReadRefusingServer()
    {
        // Listens only to get a free port, then closes it, so a connection to that port is
        // refused.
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
        // Closes both ends of the pseudo-terminal, so the device is gone as if unplugged.
        terminal.CloseSlave();
        terminal.CloseMaster();
    }

    // Closes the error box once it shows, as the user does after reading it.
    void CloseErrorBox()
    {
        // Looked up again on each call, since the box can be deleted in between.
        const auto box = [this] { return form->findChild<QMessageBox*>(QStringLiteral("ErrorBox")); };
        // The result is ignored; if no box shows, the check of the status fails instead.
        static_cast<void>(QTest::qWaitFor([&] { return box() && box()->isVisible(); }, kGuardMs));
        if (box())
            box()->close();
        // Waits until the box is gone, so the status read next is the one shown after it.
        static_cast<void>(QTest::qWaitFor([&] { return box() == nullptr; }, kGuardMs));
    }

    bool long_;
    PseudoTerminal terminal;
    TempFolder links;
    TempFolder folder;
    QTcpServer server;
    // Set only in the case where another instance already holds the folder.
    std::optional<FolderLock> otherLock; // another mmhook's claim on the folder
    std::unique_ptr<Form1> form;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
};

// The width a text box gives its text: inside its frame, less the text
// margins and the two pixels QLineEdit keeps free on either side.
int TextRoom(const QLineEdit& box)
{
    // The frame option is filled as a line edit fills its own, so the style gives back the
    // contents rectangle the box paints into.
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
    // The elided text equals the input only when the input fits the room; otherwise it ends in
    // "…".
    return box.fontMetrics().elidedText(text, Qt::ElideRight, TextRoom(box)) == text;
}

struct StateCase {
    const char* name;
    // Runs the steps that lead to the state, on a new Window.
    std::function<void(Window&)> act;
    // The whole status, or how it starts: a speed hunt goes on to name its speed.
    std::function<QString(const Window&)> status;
    // Whether Go is enabled in that state.
    bool goEnabled;
    bool stopEnabled;
    bool lineShown = false; // a sentence stands in the box over the placeholder
};

// Sets a 1 s silence limit, shows one sentence, then writes `after`; whatever arrives in the next
// second decides which silence status shows. An empty `after` gives plain silence, noise gives the
// noise status, and so on down the table.
void GoAndSend(Window& w, const std::string& after)
{
    w.form->SetStaleSeconds(1);
    QTest::mouseClick(w.go, Qt::LeftButton);
    w.Send(kRmc, 1);
    static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
    w.terminal.Write(after);
}

// Built once, on the first call; each test still builds a fresh Window for each case.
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
             // The server's one sentence comes only after the connection, so right after Go the
             // state is connecting.
             w.ReadQuietServer();
             // Calls the button's handler directly, not through a click.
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
             // Automatic speed, so Go starts a hunt whose status names each speed it tries.
             w.form->MSComm1().SetLineSpeed(LineSpeed::Automatic());
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Finding the speed of %1: trying ").arg(w.Source()); }, false,
         true},
        {"NMEA from another talker",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             // Other sentences and another talker's RMC, sent three times each, but never $GPRMC.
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
             // Bytes that do not form NMEA sentences, from a serial source.
             w.terminal.Write("\x93\x11\xf0garbage\x85\r\n\xfe\xfe\x01\x80\r\n\x93\x11\xf0\x7f\r\n");
         },
         [](const Window&) { return QStringLiteral("Not NMEA: wrong speed? Right-click, Speed, Automatic"); }, false,
         true},
        {"network bytes that are not NMEA",
         [](Window& w) {
             // The same bytes through TCP give a different status, since a network source has no
             // speed to change.
             w.ReadServerSending("\x93\x11\xf0garbage\x85\r\n\xfe\xfe\x01\x80\r\n\x93\x11\xf0\x7f\r\n");
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Bytes that are not NMEA from %1").arg(w.Source()); }, false,
         true},
        {"waiting for a device to appear",
         [](Window& w) {
             // Reconnect on, and a path where nothing is: Go waits for the device instead of
             // failing.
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
             // Unplugged after a line was shown, with reconnect on.
             w.Unplug();
         },
         [](const Window& w) { return QStringLiteral("Waiting for %1 to come back…").arg(w.Source()); }, false, true},
        {"waiting for a server to answer",
         [](Window& w) {
             w.form->SetReconnect(true);
             // With reconnect on, a refused connection leaves the window waiting for an answer.
             w.ReadRefusingServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Waiting for %1 to answer…").arg(w.Source()); }, false, true},
        {"silent source", [](Window& w) { GoAndSend(w, ""); },
         [](const Window& w) { return QStringLiteral("No data from %1 for 1 s").arg(w.Source()); }, false, true},
        {"silent but for noise", [](Window& w) { GoAndSend(w, "\x93\x11\xf0garbage\x85\r\n"); },
         [](const Window&) { return QStringLiteral("Only noise for 1 s: right-click, Speed, Automatic"); }, false,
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
             // A network source that stays silent leaves Go enabled and Stop disabled, unlike the
             // serial silence cases above.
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
             // Waits for the silence status first, so the device is lost while silent.
             static_cast<void>(QTest::qWaitFor(
                 [&] { return w.text->placeholderText().startsWith(QStringLiteral("No data")); }, kGuardMs));
             w.terminal.CloseMaster();
         },
         [](const Window& w) {
             return QStringLiteral("Lost %1: \"Go\", or right-click, Reconnect by itself").arg(w.Source());
         },
         true, false},
        {"a source chosen after a silence",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             w.ReadQuietServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
             // Waits until the silent network source leaves Go enabled, then chooses the serial
             // source.
             static_cast<void>(QTest::qWaitFor([&] { return w.go->isEnabled(); }, kGuardMs));
             w.form->ChooseSource(w.Serial());
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
        {"no device, its box closed",
         [](Window& w) {
             // No reconnect, so Go fails and shows an error box.
             w.form->ChooseSource(w.Missing());
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.CloseErrorBox();
         },
         [](const Window& w) { return QStringLiteral("No %1: plug it in, or right-click, Source").arg(w.Source()); },
         true, false},
        {"unplugged, its box closed",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             w.Unplug();
             w.CloseErrorBox();
         },
         [](const Window& w) {
             return QStringLiteral("Lost %1: \"Go\", or right-click, Reconnect by itself").arg(w.Source());
         },
         true, false},
        {"folder taken, its box closed",
         [](Window& w) {
             // Another lock on the same folder, taken before Go.
             w.otherLock.emplace(w.folder.Path());
             // Take must return nullopt here; the window's own Go then meets this claim.
             ASSERT_EQ(w.otherLock->Take(), std::nullopt);
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.CloseErrorBox();
         },
         [](const Window&) { return QStringLiteral("Another mmhook uses the folder: right-click, Hand-off folder…"); },
         true, false},
        {"hand-offs blocked, their box closed",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             // A folder where mmfile.dat should be, which a clean-up never removes.
             std::filesystem::remove(w.folder.PathOf("mmfile.dat"));
             std::filesystem::create_directory(w.folder.PathOf("mmfile.dat"));
             // A second sentence that can no longer be handed off; the first stays in the box,
             // hence lineShown.
             w.Send("GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1);
             w.CloseErrorBox();
         },
         [](const Window&) { return QStringLiteral("No hand-offs: something is in the way of mmfile.dat or .flg"); },
         false, true, true},
        {"stopped",
         [](Window& w) {
             // After a line was shown, Stop returns the status Go had before.
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send(kRmc, 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             QTest::mouseClick(w.stop, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Source()); }, true, false},
    };
    return cases;
}

// The tip's first line: the status whole, or the line shown whole.
QString TipStatus(const Window& window)
{
    // Only the tip's first line, up to the first newline.
    return window.form->toolTip().section(QLatin1Char('\n'), 0, 0);
}

// The whole status the placeholder shows, which the tip holds while no line
// is shown.
QString WholeStatus(const Window& window, const StateCase& state)
{
    // While a line is shown, the tip's first line is that line, so the status is taken from the
    // hook instead.
    return state.lineShown ? window.form->Hook().ActivityText() : TipStatus(window);
}

TEST(Form1StateTest, ButtonsAndPlaceholderTellEachStateApart)
{
    for (const StateCase& state : StateCases()) {
        SCOPED_TRACE(state.name);
        // A fresh window for each case, so no state carries over from the one before.
        Window window(false);
        state.act(window);
        const QString expected = state.status(window);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The box is empty exactly when no line is expected, and the placeholder starts
                // with the expected status.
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
            // The designed size; the widths below hold only at this size.
            ASSERT_EQ(window.form->size(), QSize(398, 66));
            state.act(window);
            const bool reached = QTest::qWaitFor(
                [&] { return WholeStatus(window, state).startsWith(state.status(window)); }, kGuardMs);
            ASSERT_TRUE(reached) << "tip: " << window.form->toolTip().toStdString();
            const QString whole = WholeStatus(window, state);
            const QString shown = window.text->placeholderText();
            // The placeholder must fit the box without QLineEdit cutting it.
            EXPECT_TRUE(ShowsWhole(*window.text, shown)) << shown.toStdString();
            const QString source = window.Source();
            const qsizetype at = whole.indexOf(source);
            // Nothing was shortened, so there is nothing more to check.
            if (shown == whole)
                continue;
            // Anything shortened must be the source's path: the words before and after it stay
            // whole.
            ASSERT_NE(at, -1) << "only a path may be shortened: " << shown.toStdString();
            const QString before = whole.left(at);
            const QString after = whole.mid(at + source.size());
            ASSERT_TRUE(shown.startsWith(before) && shown.endsWith(after)) << shown.toStdString();
            // The part of the shown text between those words, such as the path in "Waiting for
            // PATH to appear…".
            const QString path = shown.mid(before.size(), shown.size() - before.size() - after.size());
            EXPECT_TRUE(path.contains(QStringLiteral("…"))) << path.toStdString();
            // The first and last five characters of the path survive; only its middle is replaced
            // by "…".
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
    // A fixed seed, so each run tries the same names.
    std::minstd_rand random(20261213);
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    // 300 names, each "/dev/serial/by-id/usb-" followed by 60 characters drawn from the 65 in
    // `letters`.
    for (int i = 0; i < 300; ++i) {
        std::string name = "/dev/serial/by-id/usb-";
        for (int c = 0; c < 60; ++c)
            name += letters[pick(random)];
        // Chosen while stopped, so the placeholder shows at once what Go will read, and no wait is
        // needed.
        window.form->ChooseSource(QString::fromStdString(name));
        const QString shown = window.text->placeholderText();
        // Every name is too long to show whole, so each one is shortened.
        ASSERT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_TRUE(ShowsWhole(*window.text, shown)) << shown.toStdString();
    }
}

TEST(Form1StateTest, HandingOffOtherTalkersShowsTheirSentences)
{
    Window window(false);
    // With other talkers accepted, a $GNRMC is handed off as $GPRMC.
    window.form->SetAcceptAnyTalker(true);
    QTest::mouseClick(window.go, Qt::LeftButton);
    window.Send("GNRMC,1", 1);
    // The shown line is framed as GPRMC, with the checksum for that body.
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
    // Typing into the focused box leaves its text as it was.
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
    // At the designed width of 398 the box is 383 wide.
    EXPECT_EQ(window.text->geometry(), QRect(6, 36, 383, 21));
    window.form->resize(600, 66);
    // At 600 it is 585: it grows by exactly the 202 pixels the window grew, while the buttons keep
    // their places.
    EXPECT_EQ(window.text->geometry(), QRect(6, 36, 585, 21));
    EXPECT_EQ(window.go->geometry(), go);
    EXPECT_EQ(window.stop->geometry(), stop);
}

// Shrunk as far as it goes, the window still shows both buttons and the text
// box, which keeps some width of its own.
TEST(Form1StateTest, ShrinkingKeepsTheButtonsAndTheTextBoxInSight)
{
    Window window(false);
    // Smaller than the window allows; the window's minimum size is what it keeps.
    window.form->resize(20, 10);
    const QRect inside = window.form->rect();
    EXPECT_TRUE(inside.contains(window.go->geometry())) << inside.width() << "x" << inside.height();
    EXPECT_TRUE(inside.contains(window.stop->geometry())) << inside.width() << "x" << inside.height();
    EXPECT_TRUE(inside.contains(window.text->geometry())) << inside.width() << "x" << inside.height();
    // The box is at least as wide as the span from Go's left edge to Stop's right edge.
    EXPECT_GE(window.text->width(), window.stop->geometry().right() - window.go->x());
}

TEST(Form1StateTest, TipNamesTheSourceAndTheFolder)
{
    Window window(false);
    const QString tip = window.form->toolTip();
    EXPECT_TRUE(tip.contains(window.Source())) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(window.folder.Path()))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("This mmhook: process %1").arg(QCoreApplication::applicationPid())))
        << tip.toStdString();
}

// While a line is live the tip holds it whole, which the box cuts at its
// right edge, then where it came from and went, when, and which mmhook this
// is in the words another one's refusal uses.
TEST(Form1StateTest, TipHoldsTheLiveLineWhole)
{
    Window window(false);
    // A sentence long enough that the box at its designed size cuts it.
    const std::string sentence = NmeaChecksum::Frame(kRmc + ",A");
    QTest::mouseClick(window.go, Qt::LeftButton);
    window.terminal.Write(sentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.text->text() == QString::fromStdString(sentence); }, kGuardMs));
    ASSERT_FALSE(ShowsWhole(*window.text, window.text->text())) << "the box is meant to cut this sentence";
    const QStringList tip = window.form->toolTip().split(QLatin1Char('\n'));
    // Five lines at least: the line, source, folder, time, then this instance's line last.
    ASSERT_GE(tip.size(), 5) << window.form->toolTip().toStdString();
    EXPECT_EQ(tip.at(0), QString::fromStdString(sentence));
    EXPECT_EQ(tip.at(1), QStringLiteral("Source: ") + window.Source());
    EXPECT_EQ(tip.at(2), QStringLiteral("Hand-off folder: ") + QString::fromStdString(window.folder.Path()));
    // The time of the last position, as hours, minutes and seconds.
    EXPECT_TRUE(tip.at(3).contains(QRegularExpression(QStringLiteral("^Last position: \\d\\d:\\d\\d:\\d\\d$"))))
        << tip.at(3).toStdString();
    EXPECT_TRUE(tip.last().startsWith(QStringLiteral("This mmhook: process %1, reading %2 since ")
                                          .arg(QCoreApplication::applicationPid())
                                          .arg(window.Source())))
        << tip.last().toStdString();

    // Stop removes the line, so the tip's first line is the status again.
    QTest::mouseClick(window.stop, Qt::LeftButton);
    EXPECT_EQ(TipStatus(window), QStringLiteral("\"Go\" reads %1.").arg(window.Source()))
        << "no line, the status again";
}

// A line the user selects, or is selecting, stays while newer sentences go on
// to the map; let go of, the box catches up with the latest.
TEST(Form1StateTest, ALineStaysWhileTheUserHoldsIt)
{
    // Three sentences differing only in time, so the box shows which one it holds.
    const std::string first = NmeaChecksum::Frame("GPRMC,100000,A");
    const std::string second = NmeaChecksum::Frame("GPRMC,100001,A");
    const std::string third = NmeaChecksum::Frame("GPRMC,100002,A");
    Window window(false);
    QTest::mouseClick(window.go, Qt::LeftButton);
    // True once mmfile.dat holds exactly that sentence and its line end, within the guard.
    const auto handedOff = [&](const std::string& sentence) {
        return QTest::qWaitFor([&] { return window.folder.Read("mmfile.dat") == sentence + "\r\n"; }, kGuardMs);
    };
    window.terminal.Write(first + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.text->text() == QString::fromStdString(first); }, kGuardMs));

    // Dragged across with the mouse, through the window as a user's hand does.
    QWindow* handle = window.form->windowHandle();
    // 4 pixels into the box at half its height, in window coordinates, as the click through the
    // window handle needs.
    const QPoint start = window.text->mapTo(window.form.get(), QPoint(4, window.text->height() / 2));
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Pressed and moved but not released: a selection still in progress.
    QTest::mouseMove(handle, start + QPoint(60, 0));
    window.terminal.Write(second + "\r\n");
    // The second sentence is handed off to the folder even while the box holds the first.
    ASSERT_TRUE(handedOff(second)) << "the map gets every sentence while the line is held";
    QTest::qWait(150); // longer than the box's refresh
    EXPECT_EQ(window.text->text(), QString::fromStdString(first));
    EXPECT_FALSE(window.text->selectedText().isEmpty());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(60, 0));
    QTest::qWait(150);
    EXPECT_EQ(window.text->text(), QString::fromStdString(first)) << "the selection is held after the release";
    EXPECT_TRUE(window.form->toolTip().contains(QStringLiteral("Held while selected"))) << "and the tip says so";

    // Once deselected, the box shows the latest sentence handed off, the second.
    window.text->deselect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.text->text() == QString::fromStdString(second); }, kGuardMs));
    window.terminal.Write(third + "\r\n");
    ASSERT_TRUE(handedOff(third));
    // New sentences show again as they arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.text->text() == QString::fromStdString(third); }, kGuardMs));
}

} // namespace
