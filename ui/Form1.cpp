#include "ui/Form1.h"

#include "serial/CommError.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

namespace {

#include "ui/icons/mmhook-16.xpm"
#include "ui/icons/mmhook-32.xpm"

// Painting the text box costs more than everything else the program does for
// a sentence. Under a burst it is refreshed at most ten times a second (more
// than anyone can read), always ending on the latest sentence; at a receiver's
// usual one or a few sentences a second each one shows at once.
constexpr int kDisplayFrameMs = 100;

QIcon ProgramIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap(mmhook_32_xpm));
    icon.addPixmap(QPixmap(mmhook_16_xpm));
    return icon;
}

} // namespace

Form1::Form1(const QString& portName, std::int32_t baudRate, const std::string& folder, QWidget* parent)
    : QWidget(parent)
    , MSComm1_(new CommPort(this))
    , module3_(folder, this)
    , assembler_(module3_)
    , portControl_(*MSComm1_, module3_.Files())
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

    Command2 = new QPushButton(QStringLiteral("Stop"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(102, 4, 73, 25);

    setTabOrder(Command1, Text2);
    setTabOrder(Text2, Command2);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
}

void Form1::Command1_Click()
{
    try {
        portControl_.Start();
    } catch (const CommError& error) {
        ShowError(error.ErrorNumber(), QString::fromStdString(error.what()));
    }
}

void Form1::Command2_Click()
{
    portControl_.Stop();
}

void Form1::closeEvent(QCloseEvent* event)
{
    bool cancel = false;
    Form_Unload(cancel);
    event->setAccepted(!cancel);
}

void Form1::Form_Unload(bool& cancel)
{
    portControl_.Unload(); // leaves `cancel` as it is: closing is never refused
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
// perhaps another receiver, and must not be glued onto it.
void Form1::MSComm1_OnPortLost(int number, const QString& text)
{
    module3_.Line().Clear();
    portControl_.Stop();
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
    displayFrame_.start();
}

// Shown without blocking: the event loop, and with it the port, keeps running.
void Form1::ShowError(int number, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(),
                                QStringLiteral("Error %1 on %2").arg(number).arg(MSComm1_->PortName()), QMessageBox::Ok,
                                this);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
