#include "app/DisplayProbe.h"

// A Windows session always has its desktop; there is no X server or Wayland
// compositor to ask.
bool DisplayProbe::Found()
{
    return true;
}

bool DisplayProbe::XAnswers(const std::string&)
{
    return false;
}

bool DisplayProbe::WaylandAnswers(const std::string&, const std::string&)
{
    return false;
}
