#pragma once

#include <chrono>

// How long any wait in a test lasts at most before the test gives up on the
// program it watches. It only stops a hung test; nothing measures time by it.
inline constexpr std::chrono::seconds kTestGuard {30};
