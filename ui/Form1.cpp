#include "ui/Form1.h"

#include "Version.h"
#include "comm/CommError.h"
#include "comm/PortAddress.h"
#include "comm/PortCatalog.h"
#include "pipeline/FolderLock.h"
#include "pipeline/HandoffFiles.h"
#include "pipeline/LineBuffer.h"
#include "ui/OtherSourceDialog.h"
#include "ui/PathSafeText.h"
#include "ui/RememberedChoices.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

// Painting the text box costs more than everything else the program does for
// a sentence. Under a burst it is refreshed at most ten times a second (more
// than anyone can read), always ending on the latest sentence; at a receiver's
// usual one or a few sentences a second each one shows at once.
constexpr int kDisplayFrameMs = 100;

// The text box's place in the window; it keeps the window's right margin
// (9 pixels) when the window is widened.
constexpr int kText2Left = 6;
constexpr int kText2Top = 36;
constexpr int kText2Height = 21;
constexpr int kText2RightMargin = 9;

// The window shrinks no further than keeps both buttons and the text box in
// sight: "Stop"'s right edge and the right margin, the text box's bottom and
// the margin below it (the designed height).
constexpr int kMinimumWidth = 102 + 73 + kText2RightMargin;
constexpr int kMinimumHeight = kText2Top + kText2Height + kText2RightMargin;

// A text box keeps this much space between its frame's inside and its text,
// on either side (QLineEdit's own margin, which it does not make public).
constexpr int kLineEditTextMargin = 2;

// The boxes are the program's own: their title names it, short enough for
// any title bar; the window keeps its caption.
const QString kBoxTitle = QStringLiteral("mmhook");

// What "gpsd on this computer" reads.
const QString kLocalGpsd = QStringLiteral("gpsd://localhost");

// The speeds the menu offers after "Automatic": those receivers are sold at.
constexpr std::array<std::int32_t, 6> kMenuSpeeds = {4800, 9600, 19200, 38400, 57600, 115200};

// Paths are bytes; the window shows and takes them in the locale's encoding.
std::string PathBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString PathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

[[nodiscard]] bool IsSerial(const QString& source)
{
    const auto address = PortAddress::Parse(PathBytes(source));
    return address && address->GetKind() == PortAddress::Kind::Serial;
}

// The errors whose cause is the hand-off folder, not the source.
[[nodiscard]] bool IsAboutTheFolder(int number)
{
    return number == CommError::FolderUnusable || number == CommError::FolderTaken || number == CommError::HandoffFailed
        || number == CommError::FilesNotRemoved;
}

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
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    CreateControls();
    CreateMenuTriggers();

    hook_->SetVoice(Voice::Window);
    hook_->SetDisplay(this);
    connect(hook_, &FileHook::Problem, this, &Form1::ShowError);
    connect(hook_, &FileHook::ProblemCleared, this, &Form1::CloseError);
    connect(hook_, &FileHook::StateChanged, this, &Form1::ShowState);
    connect(hook_, &FileHook::ActivityChanged, this, &Form1::ShowActivity);
    ShowState(hook_->State());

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
    Text2->setGeometry(kText2Left, kText2Top, 383, kText2Height);
    // Long enough for the longest line the line buffer accepts, so a sentence
    // is never shown cut short.
    Text2->setMaxLength(static_cast<int>(LineBuffer::kCapacity));
    // What is typed there would never be read: the box only shows, but its
    // line can still be selected and copied.
    Text2->setReadOnly(true);

    Command2 = new QPushButton(QStringLiteral("Stop"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(102, 4, 73, 25);

    setTabOrder(Command1, Text2);
    setTabOrder(Text2, Command2);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    // A selection let go of lets the box catch up with the latest sentence.
    connect(Text2, &QLineEdit::selectionChanged, this, &Form1::RefreshText2);
}

// The menu opens on a right click on any part of the window, the buttons
// (enabled or not) and the text box included, and from the keyboard on the
// Menu key and Shift+F10. A filter sees these events before the controls'
// own handling, which would drop them on a disabled button and show the text
// box's own menu instead.
void Form1::CreateMenuTriggers()
{
    for (QWidget* widget : std::initializer_list<QWidget*> {this, Command1, Text2, Command2})
        widget->installEventFilter(this);
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    if (widget == Text2 && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        selecting_ = event->type() == QEvent::MouseButtonPress;
        if (!selecting_) // once the box has taken the release and settled its selection
            QMetaObject::invokeMethod(this, &Form1::RefreshText2, Qt::QueuedConnection);
        return false;
    }
    if (event->type() == QEvent::ContextMenu) {
        OpenMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::KeyPress && OpensMenu(*static_cast<QKeyEvent*>(event))) {
        OpenMenu(widget->mapToGlobal(widget->rect().center()));
        return true;
    }
    return false;
}

bool Form1::OpensMenu(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Menu || (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

void Form1::Command1_Click()
{
    if (hook_->State() != PortKeeper::State::Closed)
        return;
    // Once "Go" is pressed, what the window says is about the port; a
    // failure is told on its own.
    const bool hinted = std::exchange(firstStart_, false);
    hook_->Go();
    if (hinted)
        ShowActivity();
}

void Form1::SetFirstStart(bool first)
{
    firstStart_ = first;
    ShowActivity();
}

void Form1::SetReconnect(bool on)
{
    reconnect_ = on;
    hook_->SetReconnect(on);
}

void Form1::Command2_Click()
{
    hook_->Stop();
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Text2->setGeometry(kText2Left, kText2Top, std::max(0, width() - kText2Left - kText2RightMargin), kText2Height);
    ShowActivity(); // a wider box shows more of a long path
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
    lastPositionMs_ = QDateTime::currentMSecsSinceEpoch();
    if (!displayFrame_.isActive())
        RefreshText2();
}

// A line the user is selecting, or holds selected, stays as it is, so that
// it can be copied; hand-offs go on meanwhile, and the box catches up with
// the latest sentence once the selection is let go.
bool Form1::UserHoldsText2() const
{
    return Text2->hasSelectedText() || (selecting_ && QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
}

void Form1::RefreshText2()
{
    if (!sentencePending_)
        return;
    if (UserHoldsText2()) {
        setToolTip(LiveTip());
        return;
    }
    sentencePending_ = false;
    // The bytes are shown as Latin-1 so that any byte shows as some character;
    // the hand-off files get them unchanged.
    Text2->setText(QString::fromLatin1(pendingSentence_.data(), static_cast<qsizetype>(pendingSentence_.size())));
    // Shown from its first character (talker, time, status), as a text box
    // shows new text; setText leaves the view on the checksum at the end.
    Text2->setCursorPosition(0);
    setToolTip(LiveTip());
    displayFrame_.start();
}

// Shown without blocking: the event loop, and with it the port, keeps running,
// and "Go", "Stop" and closing the window keep working while the box is up.
// There is one box at a time; a new error replaces what it says.
void Form1::ShowError(int number, const QString& text)
{
    if (!errorBox_)
        errorBox_ = NewBox(QMessageBox::Critical, QStringLiteral("ErrorBox"));
    errorBox_->setText(PathSafeText::Html(
        IsAboutTheFolder(number) ? QStringLiteral("Error %1 in the hand-off folder %2").arg(number).arg(FolderPath())
                                 : QStringLiteral("Error %1 on %2").arg(number).arg(hook_->PortName())));
    errorBox_->setInformativeText(PathSafeText::Html(text));
    errorBox_->show();
    errorBox_->raise();
}

// The problem is over: the port is back, or the user stopped.
void Form1::CloseError()
{
    if (errorBox_)
        errorBox_->close();
}

// A sentence is shown only while its source is open and speaking: after
// "Stop", a loss or a silence the box empties, and what is happening shows
// in its place.
void Form1::ClearText2()
{
    sentencePending_ = false;
    Text2->clear();
}

// Only the button that does something is enabled: "Go" while the port is
// closed, "Stop" otherwise. While the port is waited for, the cursor over the
// window says work goes on in the background.
void Form1::ShowState(PortKeeper::State state)
{
    const bool closed = state == PortKeeper::State::Closed;
    Command1->setEnabled(closed);
    Command2->setEnabled(!closed);
    if (state != PortKeeper::State::Open)
        ClearText2();
    if (state == PortKeeper::State::Waiting || state == PortKeeper::State::OnTrial)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    ShowActivity();
}

// The placeholder says what is going on in words that fit the box; the
// tip holds the same whole.
void Form1::ShowActivity()
{
    Text2->setPlaceholderText(FittedStatusText());
    ShowTip(StatusText(hook_->PortName()));
}

// Until something is chosen, the stopped window says where the settings are.
QString Form1::StatusText(const QString& source) const
{
    const QString activity = hook_->ActivityText(source);
    if (firstStart_ && hook_->State() == PortKeeper::State::Closed)
        return QStringLiteral("Right-click for settings. ") + activity;
    return activity;
}

// A source's path too long for the box loses its middle, where device links
// and addresses differ least: their start says what kind it is, their end
// which one.
QString Form1::FittedStatusText() const
{
    const QFontMetrics metrics(Text2->font());
    const int room = Text2Room();
    const QString source = hook_->PortName();
    const QString whole = StatusText(source);
    if (metrics.elidedText(whole, Qt::ElideRight, room) == whole)
        return whole;
    // Widths of parts do not add up exactly to the width of the whole (kerning,
    // rounding), so the path is shortened until the whole text really fits.
    int pathRoom = room - metrics.horizontalAdvance(StatusText(QString()));
    QString fitted;
    do {
        fitted = StatusText(metrics.elidedText(source, Qt::ElideMiddle, std::max(0, pathRoom)));
        pathRoom -= 2;
    } while (pathRoom > 0 && metrics.elidedText(fitted, Qt::ElideRight, room) != fitted);
    return fitted;
}

// The width the text box gives its text, as it lays the text out itself.
int Form1::Text2Room() const
{
    QStyleOptionFrame frame;
    frame.initFrom(Text2);
    frame.rect = Text2->contentsRect();
    frame.lineWidth = Text2->hasFrame() ? Text2->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, Text2) : 0;
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    const QRect contents = Text2->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &frame, Text2)
                               .marginsRemoved(Text2->textMargins());
    return contents.width() - 2 * kLineEditTextMargin;
}

// The tip holds the status whole, then names the source and the folder, and
// what the port is waiting for; while a line is shown, the line whole
// instead of the status, which the line hides.
void Form1::ShowTip(const QString& status)
{
    if (!Text2->text().isEmpty()) {
        setToolTip(LiveTip());
        return;
    }
    QString tip = status + QStringLiteral("\nSource: %1\nHand-off folder: %2").arg(hook_->PortName(), FolderPath());
    const PortKeeper::State state = hook_->State();
    if (state == PortKeeper::State::Waiting || state == PortKeeper::State::OnTrial)
        tip += QStringLiteral("\n") + hook_->StateText();
    setToolTip(tip + QStringLiteral("\n") + WhoIAm());
}

// The sentence shown, which the box may cut at its right edge, where it came
// from, where it went and when the latest came.
QString Form1::LiveTip() const
{
    QString tip = Text2->text()
        + QStringLiteral("\nSource: %1\nHand-off folder: %2\nLast position: %3")
              .arg(hook_->PortName(), FolderPath(),
                   QDateTime::fromMSecsSinceEpoch(lastPositionMs_).toString(QStringLiteral("HH:mm:ss")));
    if (sentencePending_ && UserHoldsText2())
        tip += QStringLiteral("\nHeld while selected: the map gets every newer one.");
    // The line hides the grey text, which says what keeps the map from
    // getting it while hand-offs fail.
    if (hook_->HandoffsFailing())
        tip += QStringLiteral("\n") + hook_->ActivityText();
    return tip + QStringLiteral("\n") + WhoIAm();
}

// This mmhook in the words another one's refusal uses for it, so that the
// user can tell which window holds a folder.
QString Form1::WhoIAm() const
{
    const std::optional<FolderLock::Claimant> claim = hook_->Claimant();
    const std::string who
        = claim ? FolderLock::Describe(*claim) : "process " + std::to_string(QCoreApplication::applicationPid());
    return QStringLiteral("This mmhook: ") + PathText(who);
}

// Every path the window shows is written with the system's separators.
QString Form1::FolderPath() const
{
    return QDir::toNativeSeparators(QDir(PathText(hook_->Folder())).absolutePath());
}

// What the serial line's speed is: as chosen, and for Automatic the speed
// found, if one was.
QString Form1::SpeedText() const
{
    const LineSpeed& speed = hook_->Port().Speed();
    if (!speed.IsAutomatic())
        return QStringLiteral("%1 baud").arg(QString::fromStdString(speed.Text()));
    if (const std::int32_t found = hook_->Port().LikelyBaud(); found > 0)
        return QStringLiteral("automatic, %1 baud found").arg(found);
    return QStringLiteral("automatic, none found yet");
}

QMenu* Form1::OpenMenu(const QPoint& globalPos)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("Form1Menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!Text2->text().isEmpty())
        AddCopy(*menu);
    AddSourceMenu(*menu);
    if (IsSerial(hook_->PortName()))
        AddSpeedMenu(*menu);
    QAction* folder = menu->addAction(QStringLiteral("Hand-off folder…"), this, &Form1::AskForFolder);
    folder->setObjectName(QStringLiteral("FolderAction"));
    menu->addSeparator();
    AddOptions(*menu);
    menu->addSeparator();
    QAction* about = menu->addAction(QStringLiteral("About mmhook"), this, &Form1::ShowAbout);
    about->setObjectName(QStringLiteral("AboutAction"));
    menu->popup(globalPos);
    return menu;
}

// What the user pointed at as the menu opened: the part of the line selected,
// else the whole sentence shown (without its line end, which the box never
// holds), though newer ones come while the menu is open.
void Form1::AddCopy(QMenu& menu)
{
    const QString copied = Text2->hasSelectedText() ? Text2->selectedText() : Text2->text();
    QAction* copy
        = menu.addAction(QStringLiteral("Copy"), this, [copied] { QGuiApplication::clipboard()->setText(copied); });
    copy->setObjectName(QStringLiteral("CopyAction"));
    menu.addSeparator();
}

// Every serial port --list-ports shows, gpsd here, and any other source.
void Form1::AddSourceMenu(QMenu& menu)
{
    QMenu* sources = menu.addMenu(QStringLiteral("Source"));
    sources->setObjectName(QStringLiteral("SourceMenu"));
    auto* group = new QActionGroup(sources);
    const QString current = hook_->PortName();
    bool listed = false;
    const auto add = [&](const QString& source, const QString& label, const QString& name) {
        QAction* action = sources->addAction(label, this, [this, source] { ChooseSource(source); });
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(source == current);
        listed = listed || source == current;
        group->addAction(action);
    };
    for (const PortCatalog::Entry& port : PortCatalog::Available()) {
        const QString path = PathText(port.path);
        const QString details = QString::fromStdString(port.details);
        add(path, details.isEmpty() ? path : path + QStringLiteral(" (") + details + QStringLiteral(")"),
            QStringLiteral("Source ") + path);
    }
    add(kLocalGpsd, QStringLiteral("gpsd on this computer"), QStringLiteral("SourceGpsd"));
    if (!listed)
        add(current, current, QStringLiteral("SourceCurrent")); // given as another source, or gone
    sources->addSeparator();
    QAction* other = sources->addAction(QStringLiteral("Other source…"), this, &Form1::AskForOtherSource);
    other->setObjectName(QStringLiteral("SourceOther"));
}

void Form1::AddSpeedMenu(QMenu& menu)
{
    QMenu* speeds = menu.addMenu(QStringLiteral("Speed"));
    speeds->setObjectName(QStringLiteral("SpeedMenu"));
    auto* group = new QActionGroup(speeds);
    const LineSpeed current = hook_->Port().Speed();
    const auto add = [&](const LineSpeed& speed, const QString& label) {
        QAction* action = speeds->addAction(label, this, [this, speed] { ChooseSpeed(speed); });
        action->setObjectName(QStringLiteral("Speed ") + QString::fromStdString(speed.Text()));
        action->setCheckable(true);
        action->setChecked(speed == current);
        group->addAction(action);
    };
    const std::int32_t found = hook_->Port().LikelyBaud();
    add(LineSpeed::Automatic(),
        found > 0 ? QStringLiteral("Automatic: %1 found").arg(found) : QStringLiteral("Automatic"));
    for (const std::int32_t baud : kMenuSpeeds)
        add(LineSpeed::Fixed(baud), QString::number(baud));
}

void Form1::AddOptions(QMenu& menu)
{
    const auto add = [&](const QString& label, const QString& name, bool on, auto apply) {
        QAction* action = menu.addAction(label);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(on);
        connect(action, &QAction::toggled, this, apply);
        return action;
    };
    add(QStringLiteral("Reconnect by itself"), QStringLiteral("ReconnectAction"), reconnect_, [this](bool on) {
        SetReconnect(on);
        std::string problem;
        Keep(!choices_ || choices_->KeepReconnect(on, &problem), problem);
    });
    add(QStringLiteral("Hand off other talkers ($GNRMC…)"), QStringLiteral("AnyTalkerAction"),
        hook_->AcceptsAnyTalker(), [this](bool on) {
            SetAcceptAnyTalker(on);
            std::string problem;
            Keep(!choices_ || choices_->KeepAnyTalker(on, &problem), problem);
        });
    // The tick shows what this run did; where the command line asked for it
    // against the kept choice, the item says so until the user chooses.
    const bool kept = choices_ && choices_->GoAtStart();
    const QString goLabel = goGiven_ && !kept ? QStringLiteral("Open the port at start (this run: command line)")
                                              : QStringLiteral("Open the port at start");
    QAction* goAtStart = add(goLabel, QStringLiteral("GoAtStartAction"), kept || goGiven_, [this](bool on) {
        goGiven_ = false;
        std::string problem;
        Keep(choices_ && choices_->KeepGoAtStart(on, &problem), problem);
    });
    goAtStart->setEnabled(choices_ != nullptr); // only a start can use it
}

// Stops an open port, makes the change, and opens the port again: the old
// source's files are gone before the new source hands off.
template <typename Change> void Form1::Restart(Change change)
{
    const bool running = hook_->State() != PortKeeper::State::Closed;
    if (running)
        hook_->Stop();
    change();
    if (running)
        hook_->Go();
    else
        hook_->ForgetSilence();
    ShowActivity();
}

void Form1::ChooseSource(const QString& source)
{
    Restart([&] { hook_->SetPortName(source); });
    std::string problem;
    Keep(!choices_ || choices_->KeepPort(PathBytes(source), &problem), problem);
}

void Form1::ChooseSpeed(const LineSpeed& speed)
{
    const bool serial = IsSerial(hook_->PortName());
    const auto change = [&] { hook_->Port().SetLineSpeed(speed); };
    if (serial)
        Restart(change);
    else
        change();
    std::string problem;
    Keep(!choices_ || choices_->KeepBaud(speed, &problem), problem);
}

bool Form1::ChooseFolder(const QString& chosen)
{
    // Qt's dialog gives "/" on every system; the folder is used, shown and
    // kept as the system writes it.
    const QString folder = QDir::toNativeSeparators(chosen);
    // Checked as --dir is, before the port lets go of the folder it uses.
    HandoffFiles candidate(PathBytes(folder));
    candidate.SetVoice(Voice::Window);
    if (const std::optional<std::string> refusal = candidate.FolderProblem()) {
        ShowChoiceProblem(QStringLiteral("The hand-off folder %1 cannot be used.").arg(folder), *refusal);
        return false;
    }
    std::string problem;
    Restart([&] { hook_->SetFolder(PathBytes(folder)); });
    Keep(!choices_ || choices_->KeepFolder(PathBytes(folder), &problem), problem);
    return true;
}

void Form1::AskForOtherSource()
{
    OtherSourceDialog dialog(hook_->PortName(), this);
    if (dialog.exec() == QDialog::Accepted)
        ChooseSource(dialog.Source());
}

// The platform's own folder dialog where there is one; Qt's where there is
// no desktop to ask (offscreen).
void Form1::AskForFolder()
{
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        options |= QFileDialog::DontUseNativeDialog;
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Hand-off folder"),
                                                             PathText(hook_->Folder()), options);
    if (!folder.isEmpty())
        ChooseFolder(folder);
}

void Form1::ShowAbout()
{
    QMessageBox* box = NewBox(QMessageBox::Information, QStringLiteral("AboutBox"));
    box->setWindowTitle(QStringLiteral("About mmhook"));
    box->setText(QStringLiteral("mmhook %1").arg(QString::fromLatin1(kMmhookVersion)));
    QString about = QStringLiteral("Source: %1\n").arg(hook_->PortName());
    if (IsSerial(hook_->PortName()))
        about += QStringLiteral("Speed: %1\n").arg(SpeedText());
    about += QStringLiteral("Hand-off folder: %1\nSettings: %2\n%3")
                 .arg(FolderPath(),
                      choices_ ? QDir::toNativeSeparators(choices_->Where())
                               : QStringLiteral("none (choices last for this run only)"),
                      WhoIAm());
    box->setInformativeText(PathSafeText::Html(about));
    box->show();
}

// Every choice ends here: one that applies but could not be kept for the
// next start is told. Once something is chosen, the user knows the menu.
void Form1::Keep(bool kept, const std::string& problem)
{
    if (firstStart_) {
        firstStart_ = false;
        ShowActivity();
    }
    if (!kept && !problem.empty())
        ShowChoiceProblem(QStringLiteral("The choice applies now, but could not be kept for the next start."), problem);
}

void Form1::ShowChoiceProblem(const QString& heading, const std::string& problem)
{
    QMessageBox* box = NewBox(QMessageBox::Warning, QStringLiteral("ChoiceProblemBox"));
    box->setText(PathSafeText::Html(heading));
    box->setInformativeText(PathSafeText::Html(QString::fromStdString(problem)));
    box->show();
}

// Every box is shown without blocking and goes away by itself once closed.
QMessageBox* Form1::NewBox(QMessageBox::Icon icon, const QString& name)
{
    auto* box = new QMessageBox(icon, kBoxTitle, QString(), QMessageBox::Ok, this);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    return box;
}
