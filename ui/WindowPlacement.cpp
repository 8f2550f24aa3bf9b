#include "ui/WindowPlacement.h"

// The window manager of an X or Wayland desktop places new windows itself,
// clear of those already open.
void WindowPlacement::KeepClearOfOtherCopies(QWidget&)
{
}
