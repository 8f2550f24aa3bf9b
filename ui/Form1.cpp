#include "ui/Form1.h"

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
    , hook_(new FileHook(portName, baudRate, folder, this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Telmarrow Moving Map File Hook Example"));
    setWindowIcon(ProgramIcon());
    resize(398, 66);
    CreateControls();

    hook_->SetDisplay(this);
    connect(hook_, &FileHook::Problem, this, &Form1::ShowError);
    connect(hook_, &FileHook::ProblemCleared, this, &Form1::CloseError);
    connect(hook_, &FileHook::StateChanged, this, &Form1::ShowState);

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
}

void Form1::Command1_Click()
{
    hook_->Go();
}

void Form1::Command2_Click()
{
    hook_->Stop();
}

void Form1::closeEvent(QCloseEvent* event)
{
    bool cancel = false;
    Form_Unload(cancel);
    event->setAccepted(!cancel);
}

void Form1::Form_Unload(bool& cancel)
{
    hook_->Stop(); // leaves `cancel` as it is: closing is never refused
    static_cast<void>(cancel);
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
    errorBox_->setText(QStringLiteral("Error %1 on %2").arg(number).arg(hook_->PortName()));
    errorBox_->setInformativeText(text);
    errorBox_->show();
    errorBox_->raise();
}

// The problem is over: the port is back, or the user stopped.
void Form1::CloseError()
{
    if (errorBox_)
        errorBox_->close();
}

// The window keeps its design while the port is waited for: the cursor over
// it says work goes on in the background, its tip says what for.
void Form1::ShowState(PortKeeper::State state)
{
    if (state == PortKeeper::State::Waiting || state == PortKeeper::State::OnTrial) {
        setCursor(Qt::BusyCursor);
        setToolTip(hook_->StateText());
        return;
    }
    unsetCursor();
    setToolTip(QString());
}
