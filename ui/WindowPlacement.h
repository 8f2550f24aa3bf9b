#pragma once

class QWidget;

// Where a new window opens. Qt puts every window without a place of its own
// in the middle of the screen; each system's rule (WindowPlacement.cpp,
// windows/WindowPlacementWindows.cpp) decides whether a second copy of the
// program needs another place than that.
class WindowPlacement {
public:
    // Moves `window`, not shown yet, where it does not hide another copy's
    // window of the same title.
    static void KeepClearOfOtherCopies(QWidget& window);
};
