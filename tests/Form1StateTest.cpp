#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "ui/Form1.h"

#include "pipeline/NmeaChecksum.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// What the window shows of the port's state: which button is enabled, the
// placeholder text while no line is shown, the text box and the tip.

namespace {

constexpr int kGuardMs = 15000;

struct Window {
    Window()
        : form(std::make_unique<Form1>(QString::fromStdString(terminal.Path()), 4800, folder.Path()))
    {
        form->show();
        go = form->findChild<QPushButton*>(QStringLiteral("Command1"));
        stop = form->findChild<QPushButton*>(QStringLiteral("Command2"));
        text = form->findChild<QLineEdit*>(QStringLiteral("Text2"));
    }

    [[nodiscard]] QString Path() const { return QString::fromStdString(terminal.Path()); }

    // Sends `body` framed as a sentence with its checksum, `times` times.
    void Send(std::string_view body, int times = 3)
    {
        for (int i = 0; i < times; ++i)
            terminal.Write(NmeaChecksum::Frame(body) + "\r\n");
    }

    // Reads a TCP server on 127.0.0.1 that sends one sentence to each client
    // and then nothing.
    void ReadQuietServer()
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* client = server.nextPendingConnection())
                client->write(NmeaChecksum::Frame("GPRMC,1").append("\r\n").c_str());
        });
        form->ChooseSource(NetworkSource());
    }

    [[nodiscard]] QString NetworkSource() const
    {
        return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    }

    PseudoTerminal terminal;
    TempFolder folder;
    QTcpServer server;
    std::unique_ptr<Form1> form;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
};

struct StateCase {
    const char* name;
    std::function<void(Window&)> act;
    std::function<QString(const Window&)> placeholder; // how it starts: a speed hunt goes on to name its speed
    bool goEnabled;
    bool stopEnabled;
};

const std::vector<StateCase>& StateCases()
{
    static const std::vector<StateCase> cases = {
        {"before Go", [](Window&) {}, [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Path()); },
         true, false},
        {"open, nothing received", [](Window& w) { QTest::mouseClick(w.go, Qt::LeftButton); },
         [](const Window& w) { return QStringLiteral("Waiting for the first $GPRMC from %1…").arg(w.Path()); }, false,
         true},
        {"finding the speed",
         [](Window& w) {
             w.form->MSComm1().SetLineSpeed(LineSpeed::Automatic());
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("Finding the speed of %1: listening at ").arg(w.Path()); }, false,
         true},
        {"NMEA from another talker",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPGSV,1,1,00");
             w.Send("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
         },
         [](const Window&) {
             return QStringLiteral("Receiving NMEA, but no $GPRMC: this receiver sends $GNRMC (turn on Hand off other "
                                   "talkers)");
         },
         false, true},
        {"NMEA without RMC",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
         },
         [](const Window& w) { return QStringLiteral("Receiving NMEA, but no $GPRMC yet from %1…").arg(w.Path()); },
         false, true},
        {"bytes that are not NMEA",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.terminal.Write("\x93\x11\xf0garbage\x85\r\n\xfe\xfe\x01\x80\r\n\x93\x11\xf0\x7f\r\n");
         },
         [](const Window&) { return QStringLiteral("Receiving bytes that are not NMEA: wrong speed?"); }, false, true},
        {"silent source",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1);
         },
         [](const Window& w) { return QStringLiteral("No data from %1 for 1 s").arg(w.Path()); }, false, true},
        {"silent network source",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             w.ReadQuietServer();
             QTest::mouseClick(w.go, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("No data from %1 for 1 s").arg(w.NetworkSource()); }, true, false},
        {"silent device unplugged",
         [](Window& w) {
             w.form->SetStaleSeconds(1);
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1);
             static_cast<void>(QTest::qWaitFor(
                 [&] { return w.text->placeholderText().startsWith(QStringLiteral("No data")); }, kGuardMs));
             w.terminal.CloseMaster();
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Path()); }, true, false},
        {"stopped",
         [](Window& w) {
             QTest::mouseClick(w.go, Qt::LeftButton);
             w.Send("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", 1);
             static_cast<void>(QTest::qWaitFor([&] { return !w.text->text().isEmpty(); }, kGuardMs));
             QTest::mouseClick(w.stop, Qt::LeftButton);
         },
         [](const Window& w) { return QStringLiteral("\"Go\" reads %1.").arg(w.Path()); }, true, false},
    };
    return cases;
}

TEST(Form1StateTest, ButtonsAndPlaceholderTellEachStateApart)
{
    for (const StateCase& state : StateCases()) {
        SCOPED_TRACE(state.name);
        Window window;
        state.act(window);
        const QString expected = state.placeholder(window);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.text->text().isEmpty() && window.text->placeholderText().startsWith(expected); },
            kGuardMs))
            << "placeholder: " << window.text->placeholderText().toStdString()
            << "\ntext: " << window.text->text().toStdString();
        EXPECT_EQ(window.go->isEnabled(), state.goEnabled);
        EXPECT_EQ(window.stop->isEnabled(), state.stopEnabled);
    }
}

TEST(Form1StateTest, HandingOffOtherTalkersShowsTheirSentences)
{
    Window window;
    window.form->SetAcceptAnyTalker(true);
    QTest::mouseClick(window.go, Qt::LeftButton);
    window.Send("GNRMC,1", 1);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.text->text() == NmeaChecksum::Frame("GPRMC,1").c_str(); }, kGuardMs));
}

TEST(Form1StateTest, TextBoxIsReadOnlyButSelectable)
{
    Window window;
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
    Window window;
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
    Window window;
    const QString tip = window.form->toolTip();
    EXPECT_TRUE(tip.contains(window.Path())) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromStdString(window.folder.Path()))) << tip.toStdString();
}

} // namespace
