#include "comm/FileHook.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortCatalog.h"
#include "comm/PortName.h"
#include "pipeline/Remedy.h"

#include <cerrno>
#include <iostream>

namespace {

// How many ports the box of a missing port names at most: enough to find the
// receiver's, few enough to keep the box small.
constexpr std::size_t kPortsListed = 5;

using KeeperState = PortKeeper::State;

// What keeps hand-offs from being written, as the user mends it.
enum class Blocker {
    Space, // the disk or the user's quota is full
    Permission, // this user may not write there, or the disk is read-only
    InTheWay, // something not a file stands under a hand-off file's name
    FolderGone, // the folder is no longer there
    Other,
};

Blocker BlockerOf(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return Blocker::Space;
    case EACCES:
    case EPERM:
    case EROFS:
        return Blocker::Permission;
    case EISDIR:
    case ENOTDIR:
    case EEXIST:
    case ELOOP:
    case ENOTEMPTY:
        return Blocker::InTheWay;
    case ENOENT:
        return Blocker::FolderGone;
    default:
        return Blocker::Other;
    }
}

// A source that went away while open, which the user may open again.
bool WentAway(int number)
{
    return number == CommError::PortLost || number == CommError::ConnectionLost;
}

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
    module3_.Files().SetClaimantReads(PortName::ToBytes(portName));
    port_->SetBaudRate(baudRate);
    // Runs once per received character: the assembler is compiled into the
    // port's loop of notifications (see CommPort::SetOnComm).
    port_->SetOnComm([this](CommPort::Notification& notification) { assembler_.OnComm(notification); });
    connect(port_, &CommPort::PortLost, &keeper_, &PortKeeper::OnPortLost);
    connect(port_, &CommPort::StreamBroken, this, &FileHook::OnStreamBroken);
    // Before the bytes that arrived are handed off, so that none goes into
    // a folder its path had already left.
    connect(port_, &CommPort::Received, this, [this] { module3_.Files().LookAtFolderPath(); });
    connect(port_, &CommPort::SpeedHunting, this, &FileHook::ActivityChanged);
    connect(port_, &CommPort::SpeedLocked, this, &FileHook::ActivityChanged);
    connect(&keeper_, &PortKeeper::StateChanged, this, &FileHook::OnStateChanged);
    connect(&keeper_, &PortKeeper::Failed, this, &FileHook::OnFailed);
    connect(&keeper_, &PortKeeper::Silenced, this, &FileHook::OnSilenced);
    connect(&keeper_, &PortKeeper::CleanedUp, this, &FileHook::OnCleanedUp);
    connect(this, &FileHook::ActivityChanged, this, &FileHook::OnActivityChanged);
    module3_.SetSurveyWatcher([this] { emit ActivityChanged(); });
    module3_.SetHandoffWatcher([this](bool fresh, bool written) { keeper_.OnHandoff(fresh, written); });
    module3_.SetRepeatGate([this] { return keeper_.RepeatMayStand(); });
    module3_.SetHandoffReport(this);
}

FileHook::~FileHook() = default;

// A failure is told by the keeper (OnFailed) once the files it concerns are
// gone; the exception only ends the attempt here.
void FileHook::Go()
{
    if (keeper_.CurrentState() == KeeperState::Closed) {
        module3_.ForgetHandoffFailure(); // a failure that goes on is told again
        module3_.ForgetPrevious(); // a new run: its first position is fresh
    }
    try {
        keeper_.Start();
    } catch (const CommError&) {
    }
}

// The box closes before the clean-up, which may have its own to tell.
void FileHook::Stop()
{
    ClearProblem();
    keeper_.Stop();
}

void FileHook::SetVoice(Voice voice)
{
    voice_ = voice;
    module3_.Files().SetVoice(voice);
    port_->SetVoice(voice);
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
    module3_.Files().SetClaimantReads(PortName::ToBytes(portName));
    emit ActivityChanged();
}

// The texts fit the window's one-line box at its designed size, so each
// says what to do first and in few words; the tip holds them whole.
QString FileHook::ActivityText(const QString& source) const
{
    if (const QString advice = ProblemSummary(source); !advice.isEmpty())
        return advice;
    switch (keeper_.CurrentState()) {
    case KeeperState::Closed:
        if (Silenced())
            return SilenceSummary(source);
        return QStringLiteral("\"Go\" reads %1.").arg(source);
    case KeeperState::Opening:
        return QStringLiteral("Connecting to %1…").arg(source);
    case KeeperState::Open:
        return OpenText(source);
    case KeeperState::OnTrial:
    case KeeperState::Waiting:
        return WaitingActivityText(source);
    case KeeperState::Silent:
        return SilenceSummary(source);
    }
    return {};
}

void FileHook::ForgetSilence()
{
    silenceForgotten_ = true;
    ClearProblem();
    emit ActivityChanged();
}

// The problem that stands, in a few words with what mends it, for as long as
// it stands (its box may be closed long before): where the state's own text
// would not tell it. A silence is told by the state's texts.
QString FileHook::ProblemSummary(const QString& source) const
{
    const KeeperState state = keeper_.CurrentState();
    const bool closed = state == KeeperState::Closed;
    const bool waiting = state == KeeperState::Waiting; // whose own text would blame the source
    switch (problemNumber_) {
    case CommError::PortNotFound:
        return closed ? QStringLiteral("No %1: plug it in, or right-click, Source").arg(source) : QString();
    case CommError::PortAccessDenied:
        return closed ? QStringLiteral("Not allowed to open %1: join its group, or right-click, Source").arg(source)
                      : QString();
    case CommError::PortInUse:
        return closed ? QStringLiteral("%1 is in use: close that program, or right-click, Source").arg(source)
                      : QString();
    case CommError::PortOpenFailed:
    case CommError::HostNotFound:
    case CommError::AddressInUse:
        return closed ? QStringLiteral("%1 cannot be opened: right-click, Source").arg(source) : QString();
    case CommError::PortLost:
    case CommError::ConnectionLost:
        return closed ? QStringLiteral("Lost %1: \"Go\", or right-click, Reconnect by itself").arg(source) : QString();
    case CommError::ConnectionRefused:
    case CommError::SourceUnreachable:
        return closed ? QStringLiteral("No answer from %1: \"Go\", or right-click, Reconnect by itself").arg(source)
                      : QString();
    case CommError::FolderUnusable:
        return closed || waiting ? QStringLiteral("Folder unusable: right-click, Hand-off folder…") : QString();
    case CommError::FolderTaken:
        return closed || waiting ? QStringLiteral("Another mmhook uses the folder: right-click, Hand-off folder…")
                                 : QString();
    case CommError::HandoffFailed:
        return HandoffFailureSummary();
    case CommError::FilesNotRemoved:
        return closed ? QStringLiteral("mmfile.* emptied, not deleted: see the folder's permissions") : QString();
    default:
        return {};
    }
}

// Why hand-offs fail, and what mends it, while the port stays open.
QString FileHook::HandoffFailureSummary() const
{
    if (module3_.Files().HeldByAnother())
        return QStringLiteral("Another mmhook took the folder: right-click, Hand-off folder…");
    switch (BlockerOf(module3_.Files().FailureError())) {
    case Blocker::Space:
        return QStringLiteral("No hand-offs: the disk is full. Free some space");
    case Blocker::Permission:
        return QStringLiteral("No hand-offs: not allowed to write. Right-click, Hand-off folder…");
    case Blocker::InTheWay:
        return QStringLiteral("No hand-offs: something is in the way of mmfile.dat or .flg");
    case Blocker::FolderGone:
        return QStringLiteral("No hand-offs: the folder is gone. Right-click, Hand-off folder…");
    case Blocker::Other:
        break;
    }
    return QStringLiteral("No hand-offs: the folder fails. Right-click, Hand-off folder…");
}

// The state was entered because no fresh position came: the silence is
// what the user needs to know, until the port is open again, stopped, or
// something else is chosen.
bool FileHook::Silenced() const
{
    const PortKeeper::Event why = keeper_.LastCause().event;
    return !silenceForgotten_ && (why == PortKeeper::Event::Quiet || why == PortKeeper::Event::Stale);
}

QString FileHook::SilenceSummary(const QString& source) const
{
    const int seconds = keeper_.StaleSeconds();
    switch (staleness_) {
    case Staleness::Nothing:
        break;
    case Staleness::Noise:
        return QStringLiteral("Only noise for %1 s: right-click, Speed, Automatic").arg(seconds);
    case Staleness::NoRmc:
        return QStringLiteral("NMEA, but no $GPRMC from %1 for %2 s").arg(source).arg(seconds);
    case Staleness::Damaged:
        return QStringLiteral("Only damaged $GPRMC from %1 for %2 s").arg(source).arg(seconds);
    case Staleness::Repeated:
        return QStringLiteral("The same position from %1 for %2 s (fix lost?)").arg(source).arg(seconds);
    }
    return QStringLiteral("No data from %1 for %2 s").arg(source).arg(seconds);
}

// The port is open: what its lines have shown so far.
QString FileHook::OpenText(const QString& source) const
{
    if (const int baud = port_->HuntingBaud(); baud > 0)
        return QStringLiteral("Finding the speed of %1: trying %2 baud…").arg(source).arg(baud);
    const LineSurvey& survey = module3_.Survey();
    switch (survey.What()) {
    case LineSurvey::Finding::Nothing:
        break;
    case LineSurvey::Finding::NotNmea:
        if (keeper_.IsNetworkSource())
            return QStringLiteral("Bytes that are not NMEA from %1").arg(source);
        return QStringLiteral("Not NMEA: wrong speed? Right-click, Speed, Automatic");
    case LineSurvey::Finding::Nmea:
        return QStringLiteral("Receiving NMEA, but no $GPRMC yet from %1…").arg(source);
    case LineSurvey::Finding::OtherRmc:
        if (AcceptsAnyTalker())
            break;
        return QStringLiteral("Right-click, Hand off other talkers: it sends $%1RMC")
            .arg(QString::fromStdString(survey.OtherTalker()));
    case LineSurvey::Finding::HandedOff:
        return QStringLiteral("Waiting for the next $GPRMC from %1…").arg(source);
    }
    return QStringLiteral("Waiting for the first $GPRMC from %1…").arg(source);
}

// The lines of an open port that hands nothing off, in the event log's
// words: what the window shows, with the options that mend it.
QString FileHook::WhyNothingIsHandedOff() const
{
    if (keeper_.CurrentState() != KeeperState::Open || port_->Hunting())
        return {};
    const LineSurvey& survey = module3_.Survey();
    switch (survey.What()) {
    case LineSurvey::Finding::Nothing:
        return QStringLiteral("waiting for the first $GPRMC");
    case LineSurvey::Finding::NotNmea:
        if (keeper_.IsNetworkSource())
            return QStringLiteral("receiving bytes that are not NMEA");
        return QStringLiteral("receiving bytes that are not NMEA: wrong speed? (%1)")
            .arg(QString::fromStdString(Remedy::Speed(Voice::CommandLine)));
    case LineSurvey::Finding::Nmea:
        return QStringLiteral("receiving NMEA, but no $GPRMC yet");
    case LineSurvey::Finding::OtherRmc:
        if (AcceptsAnyTalker())
            return {};
        return QStringLiteral("receiving NMEA, but no $GPRMC: this receiver sends $%1RMC (%2)")
            .arg(QString::fromStdString(survey.OtherTalker()),
                 QString::fromStdString(Remedy::AnyTalker(Voice::CommandLine)));
    case LineSurvey::Finding::HandedOff:
        break;
    }
    return {};
}

// Told once per change, so that a run without a window says what the
// window would show.
void FileHook::OnActivityChanged()
{
    const QString why = WhyNothingIsHandedOff();
    if (why.isEmpty() && !whyLogged_.isEmpty() && module3_.Survey().What() == LineSurvey::Finding::HandedOff) {
        whyLogged_.clear();
        Log(0, QStringLiteral("handing off positions"));
        return;
    }
    if (why.isEmpty() || why == whyLogged_)
        return;
    whyLogged_ = why;
    Log(0, why);
}

// A network source closed after a silence is waited for like a lost one;
// the silence is what the user needs to know.
QString FileHook::WaitingActivityText(const QString& source) const
{
    if (Silenced())
        return SilenceSummary(source);
    if (keeper_.WasOpen())
        return QStringLiteral("Waiting for %1 to come back…").arg(source);
    if (keeper_.IsNetworkSource())
        return QStringLiteral("Waiting for %1 to answer…").arg(source);
    return QStringLiteral("Waiting for %1 to appear…").arg(source);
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
        return QStringLiteral("%1 is open but has given no fresh position for %2 seconds; hand-offs resume with "
                              "its next one.")
            .arg(PortName())
            .arg(keeper_.StaleSeconds());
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
    const QString folder = QString::fromStdString(module3_.Files().Folder());
    const QString why = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    const QString text = module3_.Files().HeldByAnother()
        ? QStringLiteral("Hand-offs to %1 stopped: the folder now under that name is not this mmhook's (%2). They "
                         "resume by themselves once it is free.")
              .arg(folder, why)
        : QStringLiteral("Hand-offs to %1 fail: %2. No hand-off file stands meanwhile, so the map shows no old "
                         "position. %3; hand-offs resume by themselves.")
              .arg(folder, why, HandoffFailureAdvice());
    Log(CommError::HandoffFailed, text);
    Report(CommError::HandoffFailed, text);
}

// What mends a failing hand-off, by what keeps it from being written.
QString FileHook::HandoffFailureAdvice() const
{
    const QString otherFolder = QString::fromStdString(Remedy::OtherFolder(voice_));
    switch (BlockerOf(module3_.Files().FailureError())) {
    case Blocker::Space:
        return QStringLiteral("Free some space on its disk");
    case Blocker::Permission:
        return QStringLiteral("Let this user write in the folder (or make its disk writable), or %1").arg(otherFolder);
    case Blocker::InTheWay:
        return QStringLiteral("Move away what stands under the file's name (a folder or a link), or %1")
            .arg(otherFolder);
    case Blocker::FolderGone:
        return QStringLiteral("Make the folder again, or %1").arg(otherFolder);
    case Blocker::Other:
        break;
    }
    return QStringLiteral("Check that the folder is still there and that mmhook may write in it, or %1")
        .arg(otherFolder);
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

// A line cut by a close can never be finished: whatever comes after the
// next open (another session, perhaps another receiver, bytes lost
// meanwhile) must not be glued onto it.
void FileHook::OnStreamBroken()
{
    module3_.Line().Clear();
    module3_.Survey().Reset();
    module3_.ForgetSinceFresh();
}

void FileHook::OnFailed(int number, const QString& text)
{
    Log(number, text);
    Report(number, text);
}

// The files are gone already; what the silence is blamed on is kept for the
// texts that tell of it until the port is open again. The line in progress
// stays: the port is still open, and its next bytes finish it.
void FileHook::OnSilenced(bool heard)
{
    silenceForgotten_ = false;
    staleness_ = Staleness::Nothing;
    if (heard) {
        switch (module3_.SinceLastFresh()) {
        case Module3::SinceFresh::Nothing:
        case Module3::SinceFresh::Noise:
            staleness_ = Staleness::Noise;
            break;
        case Module3::SinceFresh::Sentences:
            staleness_ = Staleness::NoRmc;
            break;
        case Module3::SinceFresh::Damaged:
            staleness_ = Staleness::Damaged;
            break;
        case Module3::SinceFresh::Repeated:
            staleness_ = Staleness::Repeated;
            break;
        }
    }
    OnFailed(CommError::SourceSilent, SilenceText());
}

void FileHook::OnStateChanged(KeeperState state)
{
    whyLogged_.clear();
    LogStateChange(state);
    emit StateChanged(state);
    OnActivityChanged();
}

void FileHook::LogStateChange(KeeperState state)
{
    const KeeperState from = keeper_.PreviousState();
    switch (state) {
    case KeeperState::Opening:
        Log(0, QStringLiteral("connecting"));
        break;
    case KeeperState::Open:
        Log(0, keeper_.WasOpen() ? QStringLiteral("back") : QStringLiteral("opened"));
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
        if (keeper_.LastCause().event == PortKeeper::Event::Stopped) {
            Log(0, QStringLiteral("stopped"));
        } else if (keeper_.LastCause().event == PortKeeper::Event::ReconnectOff) {
            Log(0, QStringLiteral("no longer waiting"));
            ClearProblem();
        }
        break;
    case KeeperState::OnTrial: // an attempt; it is logged once it stands ("back")
    case KeeperState::Silent: // the silence's error said it
        break;
    }
}

void FileHook::Report(int number, const QString& text)
{
    problemNumber_ = number;
    problemText_ = text;
    emit Problem(number, BoxText());
    emit ActivityChanged(); // the texts keep what mends it after its box is closed
}

void FileHook::ClearProblem()
{
    if (problemNumber_ == 0)
        return;
    problemNumber_ = 0;
    problemText_.clear();
    emit ProblemCleared();
    emit ActivityChanged();
}

void FileHook::Log(int number, const QString& text)
{
    log_->Write(number, PortName(), text);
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
    else if (WentAway(problemNumber_) && keeper_.CurrentState() == KeeperState::Closed)
        add(QStringLiteral("To go on: %1.").arg(QString::fromStdString(Remedy::Reopen(voice_))));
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
    const QString seconds = QString::number(keeper_.StaleSeconds());
    QString what;
    switch (staleness_) {
    case Staleness::Nothing:
        what = QStringLiteral("Nothing has arrived for %1 seconds").arg(seconds);
        break;
    case Staleness::Noise:
        what = QStringLiteral("Only bytes that are not NMEA have arrived for %1 seconds (a wrong speed? %2)")
                   .arg(seconds, QString::fromStdString(Remedy::Speed(voice_)));
        break;
    case Staleness::NoRmc:
        what = QStringLiteral("NMEA has arrived, but no $GPRMC for %1 seconds").arg(seconds);
        if (!AcceptsAnyTalker())
            what += QStringLiteral(" (for $GNRMC and the like: %1)")
                        .arg(QString::fromStdString(Remedy::AnyTalker(voice_)));
        break;
    case Staleness::Damaged:
        what = QStringLiteral("Every $GPRMC of the last %1 seconds arrived damaged (its checksum did not hold)")
                   .arg(seconds);
        break;
    case Staleness::Repeated:
        what = QStringLiteral("The receiver has sent the same position again for %1 seconds (lost its fix, or "
                              "frozen?)")
                   .arg(seconds);
        break;
    }
    // Files are said to be removed only where a position stood.
    if (keeper_.RemovedAPosition())
        what += QStringLiteral(", so the hand-off files were removed: the map must not show an old position as "
                               "current.");
    else
        what += QStringLiteral(", and no hand-off file stands: the map shows no position from mmhook.");
    if (keeper_.LastCause().event == PortKeeper::Event::Quiet)
        return what + QStringLiteral(" The connection was closed. Is the source still sending?");
    if (staleness_ == Staleness::Nothing)
        return what + QStringLiteral(" Hand-offs resume with the next sentence. Is the receiver still sending?");
    return what + QStringLiteral(" Hand-offs resume with the next fresh position.");
}

// The ports this machine has, a few at most, so that the box of an error 8002
// shows what could be chosen instead, and how.
QString FileHook::ExistingPorts() const
{
    std::vector<PortCatalog::Entry> ports = PortCatalog::Available();
    if (ports.empty())
        return QString::fromStdString(PortCatalog::NoPorts(voice_));
    const std::size_t more = ports.size() > kPortsListed ? ports.size() - kPortsListed : 0;
    ports.resize(ports.size() - more);
    QString listing = QStringLiteral("Serial ports on this machine:\n")
        + QString::fromStdString(PortCatalog::Listing(ports)).trimmed();
    if (more > 0)
        listing
            += QStringLiteral("\n...and %1 more (%2).").arg(more).arg(QString::fromStdString(Remedy::AllPorts(voice_)));
    QString choose = QString::fromStdString(Remedy::ReceiverPort(voice_));
    choose[0] = choose[0].toUpper();
    return listing + QStringLiteral("\n\n") + choose + QStringLiteral(".");
}
