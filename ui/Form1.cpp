#include "ui/Form1.h"

#include "comm/CommError.h"
#include "comm/PortCatalog.h"
#include "pipeline/LineBuffer.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Painting the text box costs more than everything else the program does for
// a sentence. Under a burst it is refreshed at most ten times a second (more
// than anyone can read), always ending on the latest sentence; at a receiver's
// usual one or a few sentences a second each one shows at once.
constexpr int kDisplayFrameMs = 100;

// How many ports the box of a missing port names at most: enough to find the
// receiver's, few enough to keep the box small.
constexpr std::size_t kPortsListed = 5;

} // namespace

// The icon's pictures are the PNGs the desktop entry installs, built into the
// program as a resource. The library is static, so its resource must be
// registered by name: nothing else would pull it into the program.
static QIcon ProgramIcon()
{
    Q_INIT_RESOURCE(icons);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/mmhook-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/mmhook-16.png"), QSize(16, 16));
    return icon;
}

Form1::Form1(const QString& portName, std::int32_t baudRate, const std::string& folder, QWidget* parent)
    : QWidget(parent)
    , MSComm1_(new CommPort(this))
    , module3_(folder, this)
    , assembler_(module3_)
    , portKeeper_(*MSComm1_, module3_.Files())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Telmarrow Moving Map File Hook Example"));
    setWindowIcon(ProgramIcon());
    resize(398, 66);
    CreateControls();

    MSComm1_->setObjectName(QStringLiteral("MSComm1"));
    MSComm1_->SetPortName(portName);
    MSComm1_->SetBaudRate(baudRate);
    MSComm1_->SetOnComm([this] { MSComm1_OnComm(); });
    connect(MSComm1_, &CommPort::PortLost, this, &Form1::MSComm1_OnPortLost);

    displayFrame_.setSingleShot(true);
    displayFrame_.setInterval(kDisplayFrameMs);
    connect(&displayFrame_, &QTimer::timeout, this, &Form1::RefreshText2);
}

void Form1::CreateControls()
{
    Command1 = new QPushButton(QStringLiteral("Go"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(6, 4, 75, 25);

    Text2 = new QLineEdit(this);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setGeometry(6, 36, 383, 21);
    // Long enough for the longest line the line buffer accepts, so a sentence
    // is never shown cut short.
    Text2->setMaxLength(static_cast<int>(LineBuffer::kCapacity));

    Command2 = new QPushButton(QStringLiteral("Stop"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(102, 4, 73, 25);

    setTabOrder(Command1, Text2);
    setTabOrder(Text2, Command2);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(&portKeeper_, &PortKeeper::WaitingChanged, this, &Form1::ShowWaiting);
}

void Form1::Command1_Click()
{
    try {
        portKeeper_.Start();
    } catch (const CommError& error) {
        ShowError(error.ErrorNumber(), QString::fromStdString(error.what()));
    }
}

void Form1::Command2_Click()
{
    portKeeper_.Stop();
}

void Form1::closeEvent(QCloseEvent* event)
{
    bool cancel = false;
    Form_Unload(cancel);
    event->setAccepted(!cancel);
}

void Form1::Form_Unload(bool& cancel)
{
    portKeeper_.Stop(); // leaves `cancel` as it is: closing is never refused
    static_cast<void>(cancel);
}

// Runs once per received character.
void Form1::MSComm1_OnComm()
{
    assembler_.OnComm(*MSComm1_);
}

// The receiver went away while open: the port is already closed; remove the
// hand-off files so the host does not go on showing a stale position. The
// sentence it was cut off in can never be finished, so it is dropped too:
// unlike after "Stop", the next characters come from another session,
// perhaps another receiver, and must not be glued onto it. With reconnecting
// on, the port keeper waits for the port; a failed reconnection attempt the
// user already knows of (the box says it is waiting) raises no new box.
void Form1::MSComm1_OnPortLost(int number, const QString& text)
{
    module3_.Line().Clear();
    if (portKeeper_.OnPortLost(number))
        ShowError(number, text);
}

void Form1::ShowSentence(std::string_view sentence)
{
    pendingSentence_.assign(sentence);
    sentencePending_ = true;
    if (!displayFrame_.isActive())
        RefreshText2();
}

void Form1::RefreshText2()
{
    if (!sentencePending_)
        return;
    sentencePending_ = false;
    // The bytes are shown as Latin-1 so that any byte shows as some character;
    // the hand-off files get them unchanged.
    Text2->setText(QString::fromLatin1(pendingSentence_.data(), static_cast<qsizetype>(pendingSentence_.size())));
    // Shown from its first character (talker, time, status), as a text box
    // shows new text; setText leaves the view on the checksum at the end.
    Text2->setCursorPosition(0);
    displayFrame_.start();
}

// Shown without blocking: the event loop, and with it the port, keeps running,
// and "Go", "Stop" and closing the window keep working while the box is up.
// There is one box at a time; a new error replaces what it says.
void Form1::ShowError(int number, const QString& text)
{
    if (!errorBox_) {
        errorBox_ = new QMessageBox(QMessageBox::Critical, windowTitle(), QString(), QMessageBox::Ok, this);
        errorBox_->setObjectName(QStringLiteral("ErrorBox"));
        errorBox_->setAttribute(Qt::WA_DeleteOnClose);
        errorBox_->setWindowModality(Qt::NonModal);
    }
    errorBox_->setText(QStringLiteral("Error %1 on %2").arg(number).arg(MSComm1_->PortName()));
    QString details = text;
    if (number == CommError::PortNotFound)
        details += ExistingPorts();
    if (portKeeper_.Waiting())
        details += QStringLiteral("\n\n") + WaitingText();
    errorBox_->setInformativeText(details);
    errorBox_->show();
    errorBox_->raise();
}

// The ports this machine has, a few at most, so that the box of an error 8002
// shows what --port could name; --list-ports gives them all.
QString Form1::ExistingPorts()
{
    std::vector<PortCatalog::Entry> ports = PortCatalog::Available();
    if (ports.empty())
        return QStringLiteral("\n\n") + QString::fromStdString(std::string(PortCatalog::kNoPorts));
    const std::size_t more = ports.size() > kPortsListed ? ports.size() - kPortsListed : 0;
    ports.resize(ports.size() - more);
    QString listing = QStringLiteral("\n\nSerial ports on this machine:\n")
        + QString::fromStdString(PortCatalog::Listing(ports)).trimmed();
    if (more > 0)
        listing += QStringLiteral("\n...and %1 more (mmhook --list-ports shows them all).").arg(more);
    return listing;
}

// The window keeps its design while the port is waited for: the cursor over
// it says work goes on in the background, its tip and the error box say what
// for. Once the wait is over (the port is back, or "Stop") the box goes too.
void Form1::ShowWaiting(bool waiting)
{
    if (waiting) {
        setCursor(Qt::BusyCursor);
        setToolTip(WaitingText());
        return;
    }
    unsetCursor();
    setToolTip(QString());
    if (errorBox_)
        errorBox_->close();
}

QString Form1::WaitingText() const
{
    return QStringLiteral("Waiting for %1 to come back; it is opened again by itself. \"Stop\" ends the wait.")
        .arg(MSComm1_->PortName());
}
