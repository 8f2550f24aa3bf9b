#include "comm/SerialDevice.h"

#include "comm/CommError.h"
#include "comm/windows/OverlappedWait.h"
#include "pipeline/Remedy.h"

#include <windows.h>

#include <QWinEventNotifier>

#include <algorithm>
#include <cstring>

namespace {

// How much one read takes from the driver.
constexpr DWORD kReadChunk = 4096;

// How long the event thread gives the driver to end a call it was told to
// cancel, or a read of what it said it holds. Longer, and the call is left
// to the driver: the window stays alive, and the port is given up.
constexpr DWORD kDriverPatienceMs = 500;

// What the driver writes into while a call goes on: the wait's events and
// the read's bytes, with their OVERLAPPEDs. A call the driver does not end
// keeps its block for as long as the process lives, so nothing it writes
// later lands in memory that has been used again.
struct Calls {
    OVERLAPPED wait {};
    DWORD events = 0;
    OVERLAPPED read {};
    char chunk[kReadChunk];
};

// The system's own text for `error`, without its line end.
QString SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                                 : QStringLiteral("system error %1").arg(error);
    ::LocalFree(text);
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message;
}

// The name CreateFile opens a COM port by: \\.\COM10 works where COM10 does not.
std::wstring DeviceName(const std::string& path)
{
    const std::wstring name = QString::fromStdString(path).toStdWString();
    return name.starts_with(L"\\\\.\\") ? name : L"\\\\.\\" + name;
}

} // namespace

// The port is read with overlapped calls: a wait for a received character
// whose completion event a QWinEventNotifier watches on the event thread,
// then reads that take what the driver holds without waiting.
struct SerialDevice::Port {
    explicit Port(const std::string& name)
        : path(name)
    {
    }

    void Arm();
    DWORD WaitResult();
    void OnSignalled(SerialDevice& device);
    bool Drain(DWORD& error);
    bool Read(DWORD wanted, DWORD& count, DWORD& error);
    void Abandon();
    void Fail(SerialDevice& device, DWORD error);
    bool Configure(DWORD& error) const;

    std::string path;
    Voice voice = Voice::CommandLine;
    std::int32_t baud = 4800;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE waitEvent = nullptr;
    HANDLE readEvent = nullptr;
    std::unique_ptr<Calls> calls; // from opening to closing
    bool waiting = false; // a wait is under way
    bool reporting = false; // open, and no failure reported yet
    QWinEventNotifier* notifier = nullptr;
    std::string received; // read from the driver, not taken yet
};

SerialDevice::SerialDevice(const std::string& path, QObject* parent)
    : QObject(parent)
    , port_(std::make_unique<Port>(path))
{
}

SerialDevice::~SerialDevice()
{
    Close();
}

bool SerialDevice::Port::Configure(DWORD& error) const
{
    DCB settings {};
    settings.DCBlength = sizeof settings;
    COMMTIMEOUTS timeouts {};
    // A read returns at once with what the driver holds, however little.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    const bool done = ::GetCommState(handle, &settings) &&
        [&] {
            settings.BaudRate = static_cast<DWORD>(baud);
            settings.ByteSize = 8;
            settings.Parity = NOPARITY;
            settings.StopBits = ONESTOPBIT;
            settings.fBinary = TRUE;
            settings.fParity = FALSE;
            settings.fOutxCtsFlow = FALSE;
            settings.fOutxDsrFlow = FALSE;
            settings.fDsrSensitivity = FALSE;
            settings.fOutX = FALSE;
            settings.fInX = FALSE;
            settings.fNull = FALSE;
            settings.fAbortOnError = FALSE;
            // Some receivers powered from the port need DTR and RTS up.
            settings.fDtrControl = DTR_CONTROL_ENABLE;
            settings.fRtsControl = RTS_CONTROL_ENABLE;
            return ::SetCommState(handle, &settings) != 0;
        }()
        && ::SetCommTimeouts(handle, &timeouts) && ::SetCommMask(handle, EV_RXCHAR | EV_ERR);
    if (!done)
        error = ::GetLastError();
    return done;
}

void SerialDevice::SetVoice(Voice voice)
{
    port_->voice = voice;
}

void SerialDevice::Open(std::int32_t baud)
{
    Port& port = *port_;
    port.baud = baud;
    const QString name = QString::fromStdString(port.path);
    port.handle = ::CreateFileW(DeviceName(port.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (port.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const std::string text = SystemText(error).toStdString();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            throw CommError(CommError::PortNotFound,
                            "There is no serial port " + port.path + ". Is the receiver plugged in? ("
                                + Remedy::AllPorts(port.voice) + ".)");
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Windows lets one program at a time open a COM port, and says
            // "access denied" to the next.
            throw CommError(CommError::PortInUse,
                            port.path + " is in use by another program (" + text
                                + "). Close the other program, or give mmhook another port.");
        default:
            throw CommError(CommError::PortOpenFailed, "The port could not be opened: " + text + ".");
        }
    }
    DWORD error = 0;
    if (!port.Configure(error)) {
        ::CloseHandle(port.handle);
        port.handle = INVALID_HANDLE_VALUE;
        throw CommError(CommError::PortOpenFailed,
                        port.path + " does not take the line settings (" + SystemText(error).toStdString() + ").");
    }
    port.waitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port.readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    port.calls = std::make_unique<Calls>();
    port.notifier = new QWinEventNotifier(port.waitEvent, this);
    connect(port.notifier, &QWinEventNotifier::activated, this, [this] { port_->OnSignalled(*this); });
    port.reporting = true;
    port.Arm();
}

// Starts the wait for the next received character. One that is there already
// completes it at once; its event is set either way.
void SerialDevice::Port::Arm()
{
    OVERLAPPED& wait = calls->wait;
    std::memset(&wait, 0, sizeof wait);
    wait.hEvent = waitEvent;
    ::ResetEvent(waitEvent);
    calls->events = 0;
    if (::WaitCommEvent(handle, &calls->events, &wait)) {
        ::SetEvent(waitEvent);
        waiting = true;
        return;
    }
    const DWORD error = ::GetLastError();
    waiting = error == ERROR_IO_PENDING;
    if (!waiting) {
        // Told at the next turn of the event loop, as any other failure.
        wait.Internal = error;
        ::SetEvent(waitEvent);
    }
}

// How the wait for a character ended: 0, the error, or ERROR_IO_INCOMPLETE
// while it goes on. Wine sets the event now and then before the wait is over;
// the event is then cleared, to be set again when it is, and asked once more
// so that an end between the two is not missed.
DWORD SerialDevice::Port::WaitResult()
{
    DWORD ignored = 0;
    if (::GetOverlappedResult(handle, &calls->wait, &ignored, FALSE))
        return 0;
    if (::GetLastError() != ERROR_IO_INCOMPLETE)
        return ::GetLastError();
    ::ResetEvent(waitEvent);
    return ::GetOverlappedResult(handle, &calls->wait, &ignored, FALSE) ? 0 : ::GetLastError();
}

void SerialDevice::Port::OnSignalled(SerialDevice& device)
{
    if (handle == INVALID_HANDLE_VALUE)
        return;
    // A wait the driver gave up (Wine's does now and then) is no loss: what
    // the port holds is read, and a port that is gone fails that.
    if (waiting) {
        const DWORD error = WaitResult();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        if (error != 0 && error != ERROR_OPERATION_ABORTED) {
            waiting = false;
            return Fail(device, error);
        }
    }
    if (!waiting)
        return Fail(device, static_cast<DWORD>(calls->wait.Internal));
    waiting = false;
    DWORD error = 0;
    const std::size_t before = received.size();
    if (!Drain(error))
        return Fail(device, error);
    Arm();
    if (received.size() > before)
        emit device.Arrived();
}

// Takes all the driver holds, asking it how much that is before each read:
// some drivers (Wine's on a pseudo-terminal) wait for a character on a read
// of an empty port whatever the timeouts say. A line error (a framing error
// at a wrong speed, say) is cleared and reading goes on, as with Qt's serial
// port on Linux; a port that cannot be asked any more is lost.
bool SerialDevice::Port::Drain(DWORD& error)
{
    for (;;) {
        DWORD lineErrors = 0;
        COMSTAT status {};
        if (!::ClearCommError(handle, &lineErrors, &status)) {
            error = ::GetLastError();
            return false;
        }
        if (status.cbInQue == 0)
            return true;
        DWORD count = 0;
        if (!Read(std::min<DWORD>(status.cbInQue, kReadChunk), count, error))
            return false;
        if (count == 0)
            return true;
        received.append(calls->chunk, count);
    }
}

// One read of `wanted` bytes the driver said it holds, into the chunk. It
// should end at once; one that does not within the driver's patience is
// cancelled, and one that does not end even then is abandoned, and the port
// with it (ERROR_TIMEOUT).
bool SerialDevice::Port::Read(DWORD wanted, DWORD& count, DWORD& error)
{
    OVERLAPPED& read = calls->read;
    std::memset(&read, 0, sizeof read);
    read.hEvent = readEvent;
    ::ResetEvent(readEvent);
    if (::ReadFile(handle, calls->chunk, wanted, &count, &read))
        return true;
    if (::GetLastError() != ERROR_IO_PENDING) {
        error = ::GetLastError();
        return false;
    }
    if (!OverlappedWait::Ends(read, kDriverPatienceMs)) {
        ::CancelIo(handle);
        if (!OverlappedWait::Ends(read, kDriverPatienceMs)) {
            Abandon();
            error = ERROR_TIMEOUT;
            return false;
        }
    }
    if (!::GetOverlappedResult(handle, &read, &count, FALSE)) {
        error = ::GetLastError();
        return false;
    }
    return true;
}

// Leaves the calls under way to the driver: their block and their events are
// never freed nor used again, and the port reads nothing more.
void SerialDevice::Port::Abandon()
{
    static_cast<void>(calls.release());
    waitEvent = nullptr;
    readEvent = nullptr;
    waiting = false;
}

void SerialDevice::Port::Fail(SerialDevice& device, DWORD error)
{
    if (!reporting)
        return;
    reporting = false;
    notifier->setEnabled(false);
    emit device.Lost(SystemText(error));
}

// Ends the wait under way before the handle goes, so nothing completes into
// memory that is gone, and no signal follows. The wait counts as ended only
// once its OVERLAPPED says so: under Wine, GetOverlappedResult's own wait
// returns on an early wake of the event while the call goes on, and the port
// (a new one at every "Go") was then freed under a call that wrote into it
// later. A driver that does not end the wait within its patience keeps its
// block (Abandon): closing returns all the same.
void SerialDevice::Close()
{
    Port& port = *port_;
    port.reporting = false;
    delete port.notifier;
    port.notifier = nullptr;
    if (port.handle != INVALID_HANDLE_VALUE) {
        ::SetCommMask(port.handle, 0);
        ::CancelIo(port.handle);
        if (port.waiting && !OverlappedWait::Ends(port.calls->wait, kDriverPatienceMs))
            port.Abandon();
        ::CloseHandle(port.handle);
        port.handle = INVALID_HANDLE_VALUE;
    }
    port.waiting = false;
    port.calls.reset();
    for (HANDLE* event : {&port.waitEvent, &port.readEvent}) {
        if (*event)
            ::CloseHandle(*event);
        *event = nullptr;
    }
    port.received.clear();
}

bool SerialDevice::IsOpen() const
{
    return port_->handle != INVALID_HANDLE_VALUE;
}

void SerialDevice::SetBaud(std::int32_t baud)
{
    port_->baud = baud;
    DCB settings {};
    settings.DCBlength = sizeof settings;
    if (IsOpen() && ::GetCommState(port_->handle, &settings)) {
        settings.BaudRate = static_cast<DWORD>(baud);
        ::SetCommState(port_->handle, &settings);
    }
}

std::int32_t SerialDevice::Baud() const
{
    return port_->baud;
}

void SerialDevice::DropInput()
{
    if (IsOpen())
        ::PurgeComm(port_->handle, PURGE_RXCLEAR);
    port_->received.clear();
}

std::size_t SerialDevice::Read(char* into, std::size_t capacity)
{
    const std::size_t count = std::min(capacity, port_->received.size());
    std::memcpy(into, port_->received.data(), count);
    port_->received.erase(0, count);
    return count;
}

std::size_t SerialDevice::Waiting() const
{
    return port_->received.size();
}
