#pragma once

#include "comm/CommPort.h"
#include "comm/FileHook.h"
#include "comm/LineSpeed.h"
#include "comm/PortKeeper.h"
#include "pipeline/SentenceDisplay.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>

class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QPushButton;
class QResizeEvent;
class RememberedChoices;

// The program's one window: "Go" and "Stop", the box showing the last sentence
// handed off, and the one error box. What runs behind it (the port, the
// pipeline, the keeper) is its FileHook; the window shows what that reports.
// Its context menu (a right click anywhere, the Menu key, Shift+F10) chooses
// the source, its speed, the hand-off folder and the options, and keeps each
// choice for the next start.
class Form1 : public QWidget, public SentenceDisplay {
    Q_OBJECT

public:
    // The window for the receiver at `portName`, writing hand-off files in `folder`.
    explicit Form1(const QString& portName = QStringLiteral("/dev/ttyUSB0"), std::int32_t baudRate = 4800,
                   const std::string& folder = ".", QWidget* parent = nullptr);

    // "Go": opens the port; a failure is shown and the window stays usable.
    // Does nothing while the port is open or on its way, as the disabled button says.
    void Command1_Click();

    // "Stop": closes the port and removes the hand-off files.
    void Command2_Click();

    // Shows an accepted sentence in the text box. Under a burst of sentences the
    // box is refreshed at most ten times a second, always ending on the latest.
    void ShowSentence(std::string_view sentence) override;

    // Keep the port open from "Go" until "Stop": when it cannot be open (the
    // receiver is missing, unplugged, or the network source is down), wait
    // for it and open it again by itself.
    void SetReconnect(bool on);

    // Also hand off RMC sentences from talkers other than GP, rewritten as $GPRMC.
    void SetAcceptAnyTalker(bool accept) { hook_->SetAcceptAnyTalker(accept); }

    // Removes the hand-off files when no fresh position came for `seconds` (0: never).
    void SetStaleSeconds(int seconds) { hook_->SetStaleSeconds(seconds); }

    // Where the menu's choices are kept; null (the default) keeps them for this run only.
    void SetChoices(RememberedChoices* choices) { choices_ = choices; }

    // The port was opened at start because the command line asked for it, not
    // the kept choice: the menu's tick shows what this run did.
    void SetGoGiven(bool given) { goGiven_ = given; }

    // Nothing has been chosen yet (no settings were kept): until something
    // is, or "Go" is pressed, the stopped window says that a right click
    // opens its settings.
    void SetFirstStart(bool first);

    // Reads `source` from now on, kept for the next start. An open port is
    // stopped (its files removed) and opened again on the new source.
    void ChooseSource(const QString& source);

    // Reads serial devices at `speed` from now on, kept for the next start;
    // an open serial port is opened again at it.
    void ChooseSpeed(const LineSpeed& speed);

    // Hands off in `folder` from now on, kept for the next start; false, with
    // the reason shown, when it is not a folder that can be written. An open
    // port is stopped (the old folder's files removed) and opened again.
    bool ChooseFolder(const QString& folder);

    // Opens the context menu at `globalPos` without waiting for it; it goes
    // away by itself once closed.
    QMenu* OpenMenu(const QPoint& globalPos);

    // What runs behind the window.
    FileHook& Hook() { return *hook_; }

    // The serial component, for start-up options and tests.
    CommPort& MSComm1() { return hook_->Port(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenuTriggers();
    [[nodiscard]] static bool OpensMenu(const QKeyEvent& key);
    void Form_Unload(bool& cancel);
    void RefreshText2();
    void ClearText2();
    void ShowError(int number, const QString& text);
    void CloseError();
    void ShowState(PortKeeper::State state);
    void ShowActivity();
    [[nodiscard]] QString StatusText(const QString& source) const;
    [[nodiscard]] QString FittedStatusText() const;
    [[nodiscard]] int Text2Room() const;
    void ShowTip(const QString& status);
    [[nodiscard]] QString LiveTip() const;
    [[nodiscard]] QString WhoIAm() const;
    [[nodiscard]] bool UserHoldsText2() const;
    void AddCopy(QMenu& menu);
    [[nodiscard]] QString FolderPath() const;
    [[nodiscard]] QString SpeedText() const;
    void AddSourceMenu(QMenu& menu);
    void AddSpeedMenu(QMenu& menu);
    void AddOptions(QMenu& menu);
    void AskForOtherSource();
    void AskForFolder();
    void ShowAbout();
    void ShowChoiceProblem(const QString& heading, const std::string& problem);
    QMessageBox* NewBox(QMessageBox::Icon icon, const QString& name);
    void Keep(bool kept, const std::string& problem);
    template <typename Change> void Restart(Change change);

    QPushButton* Command1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QPushButton* Command2 = nullptr;
    FileHook* hook_ = nullptr; // a child of the window
    QPointer<QMessageBox> errorBox_; // null once the user has closed it
    RememberedChoices* choices_ = nullptr;
    bool reconnect_ = false;
    bool firstStart_ = false;
    bool goGiven_ = false;
    bool selecting_ = false; // a mouse button is down in the text box

    std::string pendingSentence_;
    bool sentencePending_ = false;
    qint64 lastPositionMs_ = 0; // when the latest sentence was handed off, since the epoch
    QTimer displayFrame_;
};
