#pragma once

#include "comm/CommPort.h"
#include "comm/FileHook.h"
#include "comm/PortKeeper.h"
#include "pipeline/SentenceDisplay.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>

class QCloseEvent;
class QLineEdit;
class QMessageBox;
class QPushButton;

// The program's one window: "Go" and "Stop", the box showing the last sentence
// handed off, and the one error box. What runs behind it (the port, the
// pipeline, the keeper) is its FileHook; the window shows what that reports.
class Form1 : public QWidget, public SentenceDisplay {
    Q_OBJECT

public:
    // The window for the receiver at `portName`, writing hand-off files in `folder`.
    explicit Form1(const QString& portName = QStringLiteral("/dev/ttyUSB0"), std::int32_t baudRate = 4800,
                   const std::string& folder = ".", QWidget* parent = nullptr);

    // "Go": opens the port; a failure is shown and the window stays usable.
    void Command1_Click();

    // "Stop": closes the port and removes the hand-off files.
    void Command2_Click();

    // Shows an accepted sentence in the text box. Under a burst of sentences the
    // box is refreshed at most ten times a second, always ending on the latest.
    void ShowSentence(std::string_view sentence) override;

    // Keep the port open from "Go" until "Stop": when it cannot be open (the
    // receiver is missing, unplugged, or the network source is down), wait
    // for it and open it again by itself.
    void SetReconnect(bool on) { hook_->SetReconnect(on); }

    // Also hand off RMC sentences from talkers other than GP, rewritten as $GPRMC.
    void SetAcceptAnyTalker(bool accept) { hook_->SetAcceptAnyTalker(accept); }

    // Removes the hand-off files when the open source sends nothing for `seconds` (0: never).
    void SetStaleSeconds(int seconds) { hook_->SetStaleSeconds(seconds); }

    // What runs behind the window.
    FileHook& Hook() { return *hook_; }

    // The serial component, for start-up options and tests.
    CommPort& MSComm1() { return hook_->Port(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void Form_Unload(bool& cancel);
    void RefreshText2();
    void ShowError(int number, const QString& text);
    void CloseError();
    void ShowState(PortKeeper::State state);

    QPushButton* Command1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QPushButton* Command2 = nullptr;
    FileHook* hook_ = nullptr; // a child of the window
    QPointer<QMessageBox> errorBox_; // null once the user has closed it

    std::string pendingSentence_;
    bool sentencePending_ = false;
    QTimer displayFrame_;
};
