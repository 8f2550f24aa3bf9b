#pragma once

#include "comm/CommPort.h"
#include "comm/PortKeeper.h"
#include "pipeline/LineAssembler.h"
#include "pipeline/Module3.h"
#include "pipeline/SentenceDisplay.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>

class QCloseEvent;
class QLineEdit;
class QMessageBox;
class QPushButton;

// The program's one window: "Go" and "Stop", the box showing the last sentence
// handed off, and the serial component whose notifications feed the pipeline.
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
    void SetReconnect(bool on) { portKeeper_.SetReconnect(on); }

    // Also hand off RMC sentences from talkers other than GP, rewritten as $GPRMC.
    void SetAcceptAnyTalker(bool accept) { module3_.SetAcceptAnyTalker(accept); }

    // The serial component, for start-up options and tests.
    CommPort& MSComm1() { return *MSComm1_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void Form_Unload(bool& cancel);
    void MSComm1_OnComm();
    void MSComm1_OnPortLost(int number, const QString& text);
    void RefreshText2();
    void ShowError(int number, const QString& text);
    [[nodiscard]] static QString ExistingPorts();
    void ShowWaiting(bool waiting);
    [[nodiscard]] QString WaitingText() const;

    QPushButton* Command1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QPushButton* Command2 = nullptr;
    CommPort* MSComm1_ = nullptr;
    QPointer<QMessageBox> errorBox_; // null once the user has closed it

    Module3 module3_;
    LineAssembler assembler_;
    PortKeeper portKeeper_;

    std::string pendingSentence_;
    bool sentencePending_ = false;
    QTimer displayFrame_;
};
