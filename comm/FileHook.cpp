#include "comm/FileHook.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortCatalog.h"

#include <iostream>

namespace {

// How many ports the box of a missing port names at most: enough to find the
// receiver's, few enough to keep the box small.
constexpr std::size_t kPortsListed = 5;

using KeeperState = PortKeeper::State;

} // namespace

FileHook::FileHook(const QString& portName, std::int32_t baudRate, const std::string& folder, QObject* parent)
    : QObject(parent)
    , port_(new CommPort(this))
    , module3_(folder)
    , assembler_(module3_)
    , keeper_(*port_, module3_.Files())
    , standardError_(std::cerr)
    , log_(&standardError_)
{
    port_->setObjectName(QStringLiteral("MSComm1"));
    port_->SetPortName(portName);
    port_->SetBaudRate(baudRate);
    port_->SetOnComm([this] { OnComm(); });
    connect(port_, &CommPort::PortLost, this, &FileHook::OnPortLost);
    connect(&keeper_, &PortKeeper::StateChanged, this, &FileHook::OnStateChanged);
    connect(&keeper_, &PortKeeper::Silenced, this, &FileHook::OnSilenced);
    connect(port_, &CommPort::SpeedHunting, this, &FileHook::OnSpeedHunting);
    connect(port_, &CommPort::SpeedLocked, this, &FileHook::OnSpeedLocked);
    module3_.SetSurveyWatcher([this] { emit ActivityChanged(); });
    connect(&keeper_, &PortKeeper::CleanedUp, this, &FileHook::OnCleanedUp);
    module3_.SetHandoffReport(this);
}

FileHook::~FileHook() = default;

void FileHook::Go()
{
    if (keeper_.CurrentState() == KeeperState::Closed) {
        seenOpen_ = false;
        module3_.Survey().Reset();
        module3_.ForgetHandoffFailure(); // a failure that goes on is told again
    }
    everStarted_ = true;
    HoldLog();
    try {
        keeper_.Start();
    } catch (const CommError& error) {
        const QString text = QString::fromStdString(error.what());
        Log(error.ErrorNumber(), text); // before the state it led to
        ReleaseLog();
        Report(error.ErrorNumber(), text);
        return;
    }
    ReleaseLog();
}

void FileHook::Stop()
{
    const bool running = keeper_.CurrentState() != KeeperState::Closed;
    ClearProblem(); // before the clean-up, which may have its own to tell
    stopping_ = true;
    keeper_.Stop();
    stopping_ = false;
    if (running)
        Log(0, QStringLiteral("stopped"));
}

void FileHook::SetStaleSeconds(int seconds)
{
    staleSeconds_ = seconds;
    keeper_.SetStaleSeconds(seconds);
}

void FileHook::SetEventLog(EventLog* log)
{
    log_ = log ? log : &standardError_;
}

QString FileHook::PortName() const
{
    return port_->PortName();
}

void FileHook::SetPortName(const QString& portName)
{
    port_->SetPortName(portName);
    emit ActivityChanged();
}

QString FileHook::ActivityText() const
{
    switch (keeper_.CurrentState()) {
    case KeeperState::Closed:
        if (silenced_)
            return QStringLiteral("No data from %1 for %2 s").arg(PortName()).arg(staleSeconds_);
        return everStarted_ ? QStringLiteral("Stopped.") : QStringLiteral("\"Go\" reads %1.").arg(PortName());
    case KeeperState::Opening:
        return QStringLiteral("Connecting to %1…").arg(PortName());
    case KeeperState::Open:
        return OpenText();
    case KeeperState::OnTrial:
    case KeeperState::Waiting:
        return WaitingActivityText();
    case KeeperState::Silent:
        return QStringLiteral("No data from %1 for %2 s").arg(PortName()).arg(staleSeconds_);
    }
    return {};
}

// The port is open: what its lines have shown so far.
QString FileHook::OpenText() const
{
    if (huntingBaud_ > 0)
        return QStringLiteral("Finding the speed of %1: listening at %2 baud…").arg(PortName()).arg(huntingBaud_);
    const LineSurvey& survey = module3_.Survey();
    switch (survey.What()) {
    case LineSurvey::Finding::Nothing:
        break;
    case LineSurvey::Finding::NotNmea:
        if (keeper_.IsNetworkSource())
            return QStringLiteral("Receiving bytes that are not NMEA from %1").arg(PortName());
        return QStringLiteral("Receiving bytes that are not NMEA: wrong speed?");
    case LineSurvey::Finding::Nmea:
        return QStringLiteral("Receiving NMEA, but no $GPRMC yet from %1…").arg(PortName());
    case LineSurvey::Finding::OtherRmc:
        if (acceptAnyTalker_)
            break;
        return QStringLiteral("Receiving NMEA, but no $GPRMC: this receiver sends $%1RMC (turn on Hand off other "
                              "talkers)")
            .arg(QString::fromStdString(survey.OtherTalker()));
    case LineSurvey::Finding::HandedOff:
        return QStringLiteral("Waiting for the next $GPRMC from %1…").arg(PortName());
    }
    return QStringLiteral("Waiting for the first $GPRMC from %1…").arg(PortName());
}

// A network source closed after a silence is waited for like a lost one;
// the silence is what the user needs to know.
QString FileHook::WaitingActivityText() const
{
    if (silenced_)
        return QStringLiteral("No data from %1 for %2 s").arg(PortName()).arg(staleSeconds_);
    if (keeper_.WasOpen())
        return QStringLiteral("Waiting for %1 to come back…").arg(PortName());
    if (keeper_.IsNetworkSource())
        return QStringLiteral("Waiting for %1 to answer…").arg(PortName());
    return QStringLiteral("Waiting for %1 to appear…").arg(PortName());
}

void FileHook::OnSpeedHunting(int baud)
{
    huntingBaud_ = baud;
    emit ActivityChanged();
}

void FileHook::OnSpeedLocked()
{
    huntingBaud_ = 0;
    emit ActivityChanged();
}

QString FileHook::StateText() const
{
    switch (keeper_.CurrentState()) {
    case KeeperState::Closed:
        return QStringLiteral("%1 is closed; \"Go\" opens it.").arg(PortName());
    case KeeperState::Opening:
        return QStringLiteral("Connecting to %1.").arg(PortName());
    case KeeperState::Open:
        return QStringLiteral("Reading %1.").arg(PortName());
    case KeeperState::OnTrial:
    case KeeperState::Waiting:
        return WaitingText();
    case KeeperState::Silent:
        return QStringLiteral(
                   "%1 is open but has sent nothing for %2 seconds; hand-offs resume with its next sentence.")
            .arg(PortName())
            .arg(staleSeconds_);
    }
    return {};
}

QString FileHook::ProblemText() const
{
    return problemNumber_ != 0 ? BoxText() : QString();
}

// Told once when hand-offs start failing, not per sentence.
void FileHook::HandoffFailed(std::string_view reason)
{
    const QString text = QStringLiteral("Hand-offs to %1 fail: %2. Free some space, or check that the folder is still "
                                        "there and that mmhook may write in it; they resume by themselves.")
                             .arg(QString::fromStdString(module3_.Files().Folder()),
                                  QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
    Log(CommError::HandoffFailed, text);
    Report(CommError::HandoffFailed, text);
}

void FileHook::HandoffRestored()
{
    Log(0, QStringLiteral("hand-offs work again"));
    if (problemNumber_ == CommError::HandoffFailed)
        ClearProblem();
}

// A folder that refuses to delete the files (a sticky folder, the host's
// own) gets them emptied instead: said once, since it will happen at every
// clean-up there. Files that could be neither deleted nor emptied may leave a
// position standing, and are said every time.
void FileHook::OnCleanedUp(HandoffFiles::Removal removal)
{
    const QString folder = QString::fromStdString(module3_.Files().Folder());
    if (removal == HandoffFiles::Removal::Emptied && !emptiedTold_) {
        emptiedTold_ = true;
        const QString text = QStringLiteral("%1 does not let mmhook delete mmfile.dat and mmfile.flg, so they were "
                                            "emptied instead: no position stays behind. To have them deleted, make "
                                            "the folder writable for this user (a sticky folder such as /tmp only "
                                            "lets the files' owner delete them).")
                                 .arg(folder);
        Log(CommError::FilesNotRemoved, text);
        Report(CommError::FilesNotRemoved, text);
    } else if (removal == HandoffFiles::Removal::Failed) {
        const QString text = QStringLiteral("The hand-off files in %1 could be neither deleted nor emptied: the map "
                                            "may still show the last position. Check the folder's permissions.")
                                 .arg(folder);
        Log(CommError::FilesNotRemoved, text);
        Report(CommError::FilesNotRemoved, text);
    }
}

// Runs once per received character.
void FileHook::OnComm()
{
    assembler_.OnComm(*port_);
}

// The receiver went away while open: the port is already closed and the
// keeper removes the hand-off files, so the host does not go on showing a
// stale position. The sentence it was cut off in can never be finished, so
// it is dropped too: unlike after "Stop", the next characters come from
// another session, perhaps another receiver, and must not be glued onto it.
// A failed reconnection attempt the user already knows of (the box says it
// is waiting) is not reported again.
void FileHook::OnPortLost(int number, const QString& text)
{
    module3_.Line().Clear();
    module3_.Survey().Reset();
    HoldLog();
    const bool news = keeper_.OnPortLost(number);
    if (news)
        Log(number, text);
    ReleaseLog();
    if (news)
        Report(number, text);
}

// The line in progress when the source fell quiet is as old as the silence.
void FileHook::OnSilenced()
{
    module3_.Line().Clear();
    module3_.Survey().Reset();
    silenced_ = true;
    problemNumber_ = CommError::SourceSilent;
    problemText_ = SilenceText();
    Log(problemNumber_, problemText_);
    silencePending_ = true;
}

void FileHook::OnStateChanged(KeeperState state)
{
    const KeeperState from = shown_;
    shown_ = state;
    if (state == KeeperState::Open || (state == KeeperState::Closed && stopping_))
        silenced_ = false;
    if (state != KeeperState::Open)
        huntingBaud_ = 0;
    switch (state) {
    case KeeperState::Opening:
        Log(0, QStringLiteral("connecting"));
        break;
    case KeeperState::Open:
        Log(0, seenOpen_ ? QStringLiteral("back") : QStringLiteral("opened"));
        seenOpen_ = true;
        ClearProblem();
        break;
    case KeeperState::Waiting:
        if (from != KeeperState::OnTrial)
            Log(0,
                keeper_.WasOpen()               ? QStringLiteral("waiting for it to come back")
                    : keeper_.IsNetworkSource() ? QStringLiteral("waiting for it to answer")
                                                : QStringLiteral("waiting for it to appear"));
        break;
    case KeeperState::Closed:
        if (!stopping_ && (from == KeeperState::Waiting || from == KeeperState::OnTrial)) {
            Log(0, QStringLiteral("no longer waiting"));
            ClearProblem();
        }
        break;
    case KeeperState::OnTrial: // an attempt; it is logged once it stands ("back")
    case KeeperState::Silent: // the silence's error said it
        break;
    }
    emit StateChanged(state);
    if (silencePending_) {
        silencePending_ = false;
        emit Problem(problemNumber_, BoxText());
    }
}

void FileHook::Report(int number, const QString& text)
{
    problemNumber_ = number;
    problemText_ = text;
    emit Problem(number, BoxText());
}

void FileHook::ClearProblem()
{
    if (problemNumber_ == 0)
        return;
    problemNumber_ = 0;
    problemText_.clear();
    emit ProblemCleared();
}

// Errors are written at once; state lines wait while the log is held.
void FileHook::Log(int number, const QString& text)
{
    if (holding_ && number == 0)
        held_.push_back(text);
    else
        log_->Write(number, PortName(), text);
}

void FileHook::HoldLog()
{
    holding_ = true;
}

void FileHook::ReleaseLog()
{
    holding_ = false;
    for (const QString& line : held_)
        log_->Write(0, PortName(), line);
    held_.clear();
}

// The problem's own text, the ports there are when the port named is
// missing, and what the keeper does about it; a part the text already holds
// is not said twice.
QString FileHook::BoxText() const
{
    QString text = problemText_;
    const auto add = [&text](const QString& part) {
        if (!part.trimmed().isEmpty() && !text.contains(part.trimmed()))
            text += QStringLiteral("\n\n") + part.trimmed();
    };
    if (problemNumber_ == CommError::PortNotFound)
        add(ExistingPorts());
    if (keeper_.Waiting())
        add(WaitingText());
    return text;
}

// A source that was never open does not come back: it appears, or answers.
QString FileHook::WaitingText() const
{
    if (keeper_.WasOpen())
        return QStringLiteral("Waiting for %1 to come back; it is opened again by itself. \"Stop\" ends the wait.")
            .arg(PortName());
    if (keeper_.IsNetworkSource())
        return QStringLiteral("Waiting for %1 to answer; it is tried again by itself. \"Stop\" ends the wait.")
            .arg(PortName());
    return QStringLiteral("Waiting for %1 to appear; it is opened as soon as it does. \"Stop\" ends the wait.")
        .arg(PortName());
}

QString FileHook::SilenceText() const
{
    const QString what
        = QStringLiteral(
              "Nothing has arrived for %1 seconds, so the hand-off files were removed: the map must not show an "
              "old position as current.")
              .arg(staleSeconds_);
    if (!keeper_.IsNetworkSource())
        return what + QStringLiteral(" Hand-offs resume with the next sentence. Is the receiver still sending?");
    return what + QStringLiteral(" The connection was closed. Is the source still sending?");
}

// The ports this machine has, a few at most, so that the box of an error 8002
// shows what --port could name; --list-ports gives them all.
QString FileHook::ExistingPorts()
{
    std::vector<PortCatalog::Entry> ports = PortCatalog::Available();
    if (ports.empty())
        return QString::fromStdString(std::string(PortCatalog::kNoPorts));
    const std::size_t more = ports.size() > kPortsListed ? ports.size() - kPortsListed : 0;
    ports.resize(ports.size() - more);
    QString listing = QStringLiteral("Serial ports on this machine:\n")
        + QString::fromStdString(PortCatalog::Listing(ports)).trimmed();
    if (more > 0)
        listing += QStringLiteral("\n...and %1 more (mmhook --list-ports shows them all).").arg(more);
    return listing;
}
