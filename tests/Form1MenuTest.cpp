/*
 * Drives the window's context menu and the dialogs it opens, then checks both the window's live
 * state and what a fresh Settings reading the same file finds. The fixture builds a Form1 that
 * reads a pseudo-terminal at 4800 baud into a temporary hand-off folder, with a SettingsChoices
 * that writes to a settings file in a second temporary folder. Action() opens a menu and looks up
 * one action, Menu() finds the menu that is open, Reread() loads the file anew, and WhenShown()
 * answers a modal dialog. WhenShown is always set up before the trigger that opens the dialog,
 * because a modal dialog holds that trigger until it closes.
 */
#include "app/Settings.h"
#include "app/SettingsChoices.h"
#include "app/StartupOptions.h"
#include "tests/support/BoxText.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "ui/Form1.h"
#include "ui/OtherSourceDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The window's context menu, driven as a user drives it, and what it keeps
// in the settings file for the next start.

namespace {

using ::testing::IsEmpty;

// Upper bound for every qWaitFor here; a wait whose condition holds returns at once, so only a
// failing test waits the full 10 s.
constexpr int kGuardMs = 10000;

class Form1MenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings folder is new, so Load must return an empty result, or the test stops
        // before any window is built.
        ASSERT_THAT(settings.Load(), IsEmpty());
        // The terminal's path is the source, 4800 the line speed (the About test expects "Speed:
        // 4800 baud"), and the temporary folder the hand-off folder (Hook().Folder() is compared
        // with it).
        window = std::make_unique<Form1>(QString::fromStdString(terminal.Path()), 4800, folder.Path());
        // The window keeps a pointer to choices; window is declared after choices, so it is
        // destroyed first and the pointer never outlives them.
        window->SetChoices(&choices);
        window->show();
        // The controls are found by object name; the assertion below stops the test if either one
        // is missing.
        go = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        text = window->findChild<QLineEdit*>(QStringLiteral("Text2"));
        ASSERT_TRUE(go && text);
    }

    void TearDown() override
    {
        // Every menu Action() opened is still a child of the window, hidden or shown, so all of
        // them are deleted here.
        for (QMenu* menu : window->findChildren<QMenu*>(QStringLiteral("Form1Menu")))
            delete menu;
    }

    // Several menus named Form1Menu can exist at once, one for each Action() call; only the
    // visible one counts, and the result is null once it has been closed.
    [[nodiscard]] QMenu* Menu() const
    {
        for (QMenu* menu : window->findChildren<QMenu*>(QStringLiteral("Form1Menu")))
            if (menu->isVisible())
                return menu;
        return nullptr;
    }

    // Opens the menu as a right click would and finds the action `name` in it.
    QAction* Action(const QString& name)
    {
        // The menu opens at the window's point (20, 20) in global coordinates; findChild returns
        // null when the menu has no such action, which the Copy tests rely on.
        QMenu* menu = window->OpenMenu(window->mapToGlobal(QPoint(20, 20)));
        return menu->findChild<QAction*>(name);
    }

    // What the next start reads from the settings file.
    [[nodiscard]] Settings Reread() const
    {
        // A separate Settings on the same path sees only what was written to the file, not what
        // the window holds in memory.
        Settings again(settings.Path());
        // The result of Load is discarded; callers check the values it read.
        static_cast<void>(again.Load());
        return again;
    }

    // Runs `fill` on the modal dialog of type T once it shows.
    template <typename T> void WhenShown(std::function<void(T&)> fill)
    {
        // The timer is a child of the window, so it goes with the window even if no dialog of type
        // T ever shows.
        auto* poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [poll, fill] {
            // Checked every 20 ms; qobject_cast gives null for any other modal widget, and polling
            // goes on.
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                // Stopped before fill runs: fill clicks or accepts, which can run the event loop,
                // and a second timeout would call fill again on the same dialog.
                poll->stop();
                // deleteLater rather than delete, since the timer is still inside its own timeout
                // slot.
                poll->deleteLater();
                fill(*dialog);
            }
        });
        poll->start(20);
    }

    // Declared before settings, whose path it provides; settings comes before choices, which take
    // it by reference.
    TempFolder settingsFolder;
    Settings settings {QString::fromStdString(settingsFolder.PathOf("mmhook.conf"))};
    SettingsChoices choices {settings};
    PseudoTerminal terminal;
    TempFolder folder;
    std::unique_ptr<Form1> window;
    QPushButton* go = nullptr;
    QLineEdit* text = nullptr;
};

TEST_F(Form1MenuTest, RightClickAnywhereOpensTheMenu)
{
    // The window itself plus the three controls that cover most of it.
    const std::vector<QString> places
        = {QStringLiteral("Form1"), QStringLiteral("Command1"), QStringLiteral("Text2"), QStringLiteral("Command2")};
    for (const QString& place : places) {
        SCOPED_TRACE(place.toStdString());
        // The window is not its own child, so findChild cannot find "Form1".
        QWidget* widget = place == QStringLiteral("Form1") ? window.get() : window->findChild<QWidget*>(place);
        ASSERT_NE(widget, nullptr);
        // A fixed point (300, 10) for the window, the centre of the control otherwise, then mapped
        // to window coordinates for the click.
        const QPoint at = place == QStringLiteral("Form1") ? QPoint(300, 10) : widget->rect().center();
        // Through the window, as the window system delivers it: the press
        // reaches whatever control is under the pointer.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, widget->mapTo(window.get(), at));
        QMenu* menu = Menu();
        ASSERT_NE(menu, nullptr);
        // The Source submenu shows that the full context menu opened, not some control's own menu.
        EXPECT_NE(menu->findChild<QMenu*>(QStringLiteral("SourceMenu")), nullptr);
        menu->close();
        // Lets the close be processed before the next click.
        QTest::qWait(0);
    }
}

TEST_F(Form1MenuTest, KeyboardOpensTheMenu)
{
    // Key clicks go to the active window, so the test waits until the window is active.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<std::pair<const char*, std::function<void()>>> keys = {
        {"Shift+F10", [&] { QTest::keyClick(window.get(), Qt::Key_F10, Qt::ShiftModifier); }},
        {"Menu", [&] { QTest::keyClick(window.get(), Qt::Key_Menu); }},
    };
    for (const auto& [name, press] : keys) {
        SCOPED_TRACE(name);
        press();
        // The menu may open through the event loop after the key, so the test waits for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Menu() != nullptr; }, kGuardMs));
        Menu()->close();
        QTest::qWait(0);
    }
}

// A source the list does not hold (a pty is no serial port the system
// lists) is named in it, ticked, so the menu shows what is read.
TEST_F(Form1MenuTest, SourcesOfferGpsdAndOtherAndCheckTheCurrentOne)
{
    // Opening the menu also leaves it open for the Menu() calls below.
    QAction* gpsd = Action(QStringLiteral("SourceGpsd"));
    ASSERT_NE(gpsd, nullptr);
    // The pseudo-terminal is the current source, so gpsd is not ticked.
    EXPECT_FALSE(gpsd->isChecked());
    ASSERT_NE(Menu()->findChild<QAction*>(QStringLiteral("SourceOther")), nullptr);
    QAction* current = Menu()->findChild<QAction*>(QStringLiteral("SourceCurrent"));
    ASSERT_NE(current, nullptr) << "a pty is not listed";
    EXPECT_EQ(current->text(), QString::fromStdString(terminal.Path()));
    EXPECT_TRUE(current->isChecked());
    EXPECT_NE(Menu()->findChild<QMenu*>(QStringLiteral("SpeedMenu")), nullptr) << "a device has a speed";
    Menu()->close();

    // Triggering after the menu closed still runs the action; the next Action() opens a fresh menu
    // showing the new state.
    gpsd->trigger();
    EXPECT_TRUE(Action(QStringLiteral("SourceGpsd"))->isChecked());
    EXPECT_EQ(Menu()->findChild<QAction*>(QStringLiteral("SourceCurrent")), nullptr) << "gpsd is listed";
    EXPECT_EQ(Menu()->findChild<QMenu*>(QStringLiteral("SpeedMenu")), nullptr) << "gpsd has no speed";
}

TEST_F(Form1MenuTest, ChosenSourceIsKeptForTheNextStart)
{
    Action(QStringLiteral("SourceGpsd"))->trigger();
    // Choosing gpsd names the local host.
    EXPECT_EQ(window->Hook().PortName(), QStringLiteral("gpsd://localhost"));
    EXPECT_EQ(Reread().Port(), "gpsd://localhost");
    // Options from an empty command line, then filled from the file, as the next start fills them.
    StartupOptions next = StartupOptions::Parse({});
    Reread().ApplyTo(next);
    EXPECT_EQ(next.port, "gpsd://localhost");
}

TEST_F(Form1MenuTest, NewSourceWhileOpenRemovesTheOldFilesAndReadsTheNewOne)
{
    PseudoTerminal other;
    // Go opens the pseudo-terminal; a sentence must reach mmfile.dat so that there is an old file
    // to remove.
    QTest::mouseClick(go, Qt::LeftButton);
    terminal.Write("$GPRMC,old source\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs));

    // Set up before the trigger, which the modal dialog holds until Ok is clicked.
    WhenShown<OtherSourceDialog>([&](OtherSourceDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("SourceText"))->setText(QString::fromStdString(other.Path()));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    Action(QStringLiteral("SourceOther"))->trigger();

    EXPECT_EQ(window->Hook().PortName(), QString::fromStdString(other.Path()));
    EXPECT_FALSE(folder.Exists("mmfile.dat")) << "the old source's position is gone";
    // The port is open again, now on the new source, without another Go.
    EXPECT_TRUE(window->MSComm1().PortOpen());
    other.Write("$GPRMC,new source\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("mmfile.dat") == "$GPRMC,new source\r\n"; }, kGuardMs));
    // Port() is compared with a std::string path.
    EXPECT_EQ(Reread().Port(), other.Path());
}

// One row per wrong text: the name for the trace, the text typed, and a piece the reason must
// contain.
struct BadSource {
    const char* name;
    const char* text;
    const char* reason; // part of what the dialog says
};

TEST_F(Form1MenuTest, OtherSourceDialogStaysOpenWhileTheTextIsWrong)
{
    const std::vector<BadSource> cases = {
        {"empty", "", "empty"},
        {"tcp without a port", "tcp://localhost", "a port number is needed"},
        {"unknown scheme", "http://example.com:80", "unknown scheme"},
        {"port out of range", "gpsd://localhost:99999", "not a port number"},
        {"words", "serial port 1", "such as /dev/ttyUSB0, tcp://HOST:PORT"},
        {"a device's bare name", "ttyUSB0", "write /dev/ttyUSB0"},
        {"a Windows port name", "COM3", "COM ports are Windows' names; here the receiver is /dev/ttyUSB0"},
    };
    for (const BadSource& bad : cases) {
        SCOPED_TRACE(bad.name);
        // Built without a starting source; shown modelessly so the test can go on while it is
        // open.
        OtherSourceDialog dialog(QString(), window.get());
        dialog.show();
        dialog.findChild<QLineEdit*>(QStringLiteral("SourceText"))->setText(QString::fromLatin1(bad.text));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        // The wrong text keeps the dialog open and not accepted.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        auto* reason = dialog.findChild<QLabel*>(QStringLiteral("SourceReason"));
        EXPECT_THAT(BoxText::Plain(reason->text()).toStdString(), ::testing::HasSubstr(bad.reason));
        // A path or an address in the reason stays whole on one line.
        const QStringList lines = BoxText::LaidOutLines(*reason);
        // Only the strings this reason contains are checked.
        for (const char* whole : {"/dev/ttyUSB0", "tcp://HOST:PORT", "gpsd://HOST[:PORT]"}) {
            if (BoxText::Plain(reason->text()).contains(QString::fromLatin1(whole))) {
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const QString& line) { return line.contains(QString::fromLatin1(whole)); }))
                    << whole << " broken in: " << lines.join(QStringLiteral("|")).toStdString();
            }
        }
        // The dialog grew for the reason: it shows whole, above the buttons.
        EXPECT_TRUE(reason->isVisible());
        // A height at least the height the label needs for its width means no part of the reason
        // is clipped.
        EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << reason->text().toStdString();
        EXPECT_LE(reason->geometry().bottom(), dialog.findChild<QDialogButtonBox*>()->geometry().top());

        // The same dialog then accepts a right text: a reason once shown does not block a later
        // Ok.
        dialog.findChild<QLineEdit*>(QStringLiteral("SourceText"))->setText(QStringLiteral("tcp://127.0.0.1:10110"));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Source(), QStringLiteral("tcp://127.0.0.1:10110"));
    }
    EXPECT_THAT(settings.Path().toStdString(), ::testing::EndsWith("mmhook.conf"));
    // The dialogs here are never tied to the window's choices, so the settings file is never
    // created.
    EXPECT_FALSE(QFileInfo::exists(settings.Path())) << "nothing was chosen, nothing is written";
}

TEST_F(Form1MenuTest, SpeedChoiceAppliesAndIsKept)
{
    // Action names carry the speed, "Speed 9600", or "Speed auto" for automatic.
    Action(QStringLiteral("Speed 9600"))->trigger();
    EXPECT_EQ(window->MSComm1().Speed(), LineSpeed::Fixed(9600));
    EXPECT_EQ(Reread().Baud(), LineSpeed::Fixed(9600));
    Action(QStringLiteral("Speed auto"))->trigger();
    EXPECT_TRUE(window->MSComm1().Speed().IsAutomatic());
    EXPECT_TRUE(Reread().Baud().IsAutomatic());
    // The menu reopened shows automatic ticked.
    EXPECT_TRUE(Action(QStringLiteral("Speed auto"))->isChecked());
}

// Automatic names the speed it found, here or at an earlier start.
TEST_F(Form1MenuTest, AutomaticSpeedNamesTheSpeedFound)
{
    // No speed found yet, so no number.
    EXPECT_EQ(Action(QStringLiteral("Speed auto"))->text(), QStringLiteral("Automatic"));
    // Closed first, so the next Action() opens a menu built after the speed is set.
    Menu()->close();
    // As if the hunt had found 38400; the menu then names it.
    window->MSComm1().SetLikelyBaud(38400);
    EXPECT_EQ(Action(QStringLiteral("Speed auto"))->text(), QStringLiteral("Automatic: 38400 found"));
}

TEST_F(Form1MenuTest, FolderChosenInTheDialogTakesEffectAtOnceAndIsKept)
{
    TempFolder next;
    // Go and one sentence leave a file in the old folder for the change to remove.
    QTest::mouseClick(go, Qt::LeftButton);
    terminal.Write("$GPRMC,here\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs));

    // Set up before the trigger; the folder shown is taken on accept.
    WhenShown<QFileDialog>([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(next.Path()));
        static_cast<QDialog&>(dialog).accept(); // QFileDialog's own, taking the folder shown
    });
    Action(QStringLiteral("FolderAction"))->trigger();

    EXPECT_EQ(window->Hook().Folder(), next.Path());
    // The files handed off to the old folder are removed on the change.
    EXPECT_FALSE(folder.Exists("mmfile.dat")) << "the old folder's files are removed";
    terminal.Write("$GPRMC,there\r\n");
    // The next sentence goes into the new folder, without another Go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.Read("mmfile.dat") == "$GPRMC,there\r\n"; }, kGuardMs));
    EXPECT_EQ(Reread().Folder(), next.Path());
}

// The box is headed by the folder and says how to choose another in the
// window, not with an option.
TEST_F(Form1MenuTest, FolderThatIsNotOneIsRefusedAndNotKept)
{
    // A path that does not exist is refused, and the folder stays as it was.
    EXPECT_FALSE(window->ChooseFolder(QString::fromStdString(folder.PathOf("no-such-folder"))));
    EXPECT_EQ(window->Hook().Folder(), folder.Path());
    // The box is found by object name as a child of the window.
    QMessageBox* box = window->findChild<QMessageBox*>(QStringLiteral("ChoiceProblemBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("mmhook"));
    EXPECT_TRUE(box->text().contains(QString::fromStdString(folder.PathOf("no-such-folder"))));
    EXPECT_THAT(box->informativeText().toStdString(), ::testing::HasSubstr("right-click, Hand-off folder…"));
    EXPECT_THAT(box->informativeText().toStdString(), ::testing::Not(::testing::HasSubstr("--")));
    // A refused choice writes no settings file.
    EXPECT_FALSE(QFileInfo::exists(settings.Path()));
}

// Until something is chosen the stopped window says where the settings
// are; a choice made while stopped shows what "Go" will read.
TEST_F(Form1MenuTest, FirstStartHintGoesOnceSomethingIsChosen)
{
    // The hint shows only on a first start.
    window->SetFirstStart(true);
    EXPECT_TRUE(text->placeholderText().startsWith(QStringLiteral("Right-click for settings.")));
    // Choosing a source replaces the hint with what Go will read.
    Action(QStringLiteral("SourceGpsd"))->trigger();
    EXPECT_EQ(text->placeholderText(), QStringLiteral("\"Go\" reads gpsd://localhost."));

    // After "Go" the window speaks of the port, a failure to open it included.
    window->ChooseSource(QStringLiteral("/dev/mmhook-no-such-port"));
    // Set again, so the text checked below comes from the failed Go, not from the hint.
    window->SetFirstStart(true);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(text->placeholderText(),
              QStringLiteral("No /dev/mmhook-no-such-port: plug it in, or right-click, Source"));
}

// One row per check item: its trace name, its action's object name, and two tests of its effect.
struct CheckItem {
    const char* name;
    const char* action;
    std::function<bool(Form1&)> applied; // null: a start-up choice only
    // Tested on the settings as the next start reads them.
    std::function<bool(const Settings&)> kept;
};

TEST_F(Form1MenuTest, CheckItemsApplyAndAreKept)
{
    const std::vector<CheckItem> items = {
        {"reconnect", "ReconnectAction", nullptr, [](const Settings& s) { return s.Reconnect(); }},
        {"other talkers", "AnyTalkerAction", [](Form1& w) { return w.Hook().AcceptsAnyTalker(); },
         [](const Settings& s) { return s.AnyTalker(); }},
        {"open at start", "GoAtStartAction", nullptr, [](const Settings& s) { return s.Go(); }},
    };
    for (const CheckItem& item : items) {
        SCOPED_TRACE(item.name);
        QAction* action = Action(QString::fromLatin1(item.action));
        ASSERT_NE(action, nullptr);
        // New settings, so every item starts unchecked.
        EXPECT_FALSE(action->isChecked());
        action->trigger();
        if (item.applied) {
            // Only items that change the running window are checked here.
            EXPECT_TRUE(item.applied(*window));
        }
        EXPECT_TRUE(item.kept(Reread()));
        // Closes the menu Action() opened before reopening it to see the tick.
        Menu()->close();
        EXPECT_TRUE(Action(QString::fromLatin1(item.action))->isChecked()) << "the menu shows it chosen";
        Menu()->close();
    }
}

TEST_F(Form1MenuTest, CopyIsOfferedForASelectedLine)
{
    // Action() returns null when the menu has no Copy, but the menu is still open, hence the
    // close.
    EXPECT_EQ(Action(QStringLiteral("CopyAction")), nullptr) << "nothing selected, nothing to copy";
    Menu()->close();
    QTest::mouseClick(go, Qt::LeftButton);
    terminal.Write("$GPRMC,copy me\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == QStringLiteral("$GPRMC,copy me"); }, kGuardMs));
    // A selection is needed for this test's Copy.
    text->selectAll();
    QAction* copy = Action(QStringLiteral("CopyAction"));
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("$GPRMC,copy me"));
}

// Without a selection Copy takes the whole sentence shown, however far the
// box cuts it, and no line end with it; with nothing shown there is no Copy.
TEST_F(Form1MenuTest, CopyTakesTheWholeSentenceShown)
{
    const QString sentence
        = QStringLiteral("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A*07,and a long tail");
    QTest::mouseClick(go, Qt::LeftButton);
    terminal.Write(sentence.toStdString() + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->text() == sentence; }, kGuardMs));
    // No selection, so Copy must take the whole sentence, not a selected part.
    ASSERT_FALSE(text->hasSelectedText());
    QAction* copy = Action(QStringLiteral("CopyAction"));
    ASSERT_NE(copy, nullptr);
    // Cleared, so any earlier clipboard content cannot pass the check.
    QApplication::clipboard()->clear();
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), sentence);
}

// A run whose command line asked for "Go" at start shows it ticked, and says
// where it came from while the kept choice is off; once the user chooses,
// the tick is the choice kept.
TEST_F(Form1MenuTest, OpenAtStartShowsWhatThisRunDid)
{
    // As if this run's command line asked for Go at start, while the kept choice is off.
    window->SetGoGiven(true);
    QAction* action = Action(QStringLiteral("GoAtStartAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(action->text().contains(QStringLiteral("command line"))) << action->text().toStdString();
    // Unticks the item; the kept choice stays off.
    action->trigger();
    EXPECT_FALSE(Reread().Go());
    Menu()->close();
    // Reopened: the tick now shows the kept choice, and the words drop the command line.
    action = Action(QStringLiteral("GoAtStartAction"));
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(action->text(), QStringLiteral("Open the port at start"));
    Menu()->close();

    // Turns the kept choice on directly in the settings; nullptr for the second argument.
    ASSERT_TRUE(settings.SetGo(true, nullptr));
    window->SetGoGiven(true);
    action = Action(QStringLiteral("GoAtStartAction"));
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(action->text(), QStringLiteral("Open the port at start")) << "kept on: nothing to explain";
}

TEST_F(Form1MenuTest, AboutNamesVersionSourceFolderAndSettingsFile)
{
    Action(QStringLiteral("AboutAction"))->trigger();
    QMessageBox* box = window->findChild<QMessageBox*>(QStringLiteral("AboutBox"));
    ASSERT_NE(box, nullptr);
    // The box's text starts with the program's name and a space.
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("mmhook ")));
    const QString about = box->informativeText();
    EXPECT_TRUE(about.contains(QString::fromStdString(terminal.Path()))) << about.toStdString();
    EXPECT_TRUE(about.contains(QString::fromStdString(folder.Path()))) << about.toStdString();
    EXPECT_TRUE(about.contains(settings.Path())) << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("Speed: 4800 baud"))) << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("This mmhook: process %1").arg(QCoreApplication::applicationPid())))
        << about.toStdString();
    // Deleted so that the next lookup finds the box the second trigger opens, not this one.
    delete box;

    // Automatic speed with a speed found, as the hunt would leave it.
    window->MSComm1().SetLineSpeed(LineSpeed::Automatic());
    window->MSComm1().SetLikelyBaud(38400);
    Action(QStringLiteral("AboutAction"))->trigger();
    box = window->findChild<QMessageBox*>(QStringLiteral("AboutBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Speed: automatic, 38400 baud found")))
        << box->informativeText().toStdString();
}

} // namespace
