#pragma once

#include <chrono>
#include <functional>

// Polls `condition` every 2 ms until it holds or `guard` has passed; true if
// it held. The guard only stops a hung caller, it is never a speed requirement.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = std::chrono::seconds(60));
