#include "ui/WindowPlacement.h"

#include <windows.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// How far each further copy's window opens from the one before: about a
// title bar's height, as Windows cascades windows.
constexpr int kCascadeStep = 30;

struct Search {
    std::wstring title;
    int count = 0;
};

// Counts the visible top-level windows of other processes with the title sought.
BOOL CALLBACK CountCopy(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() || !::IsWindowVisible(window))
        return TRUE;
    wchar_t title[256] {};
    ::GetWindowTextW(window, title, static_cast<int>(std::size(title)));
    if (search.title == title)
        ++search.count;
    return TRUE;
}

} // namespace

// Every copy would open in the middle of the screen, exactly on the one
// before: each further copy opens a step down and to the right of it, back
// at the middle once the steps would leave the screen.
void WindowPlacement::KeepClearOfOtherCopies(QWidget& window)
{
    Search search {window.windowTitle().toStdWString(), 0};
    ::EnumWindows(CountCopy, reinterpret_cast<LPARAM>(&search));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (search.count == 0 || !screen)
        return;
    const QRect room = screen->availableGeometry();
    const QPoint middle = room.center() - QPoint(window.width() / 2, window.height() / 2);
    const int fits = std::max(1, (room.bottom() - middle.y() - window.height()) / kCascadeStep);
    const int steps = search.count % (fits + 1);
    window.move(middle + QPoint(steps, steps) * kCascadeStep);
}
