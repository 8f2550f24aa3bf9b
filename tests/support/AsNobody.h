#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// The unprivileged user the tests drop to when they run as root, which
// ignores permission bits.
constexpr uid_t kNobody = 65534;

// Runs `task` in a child process that has dropped to the user nobody, and
// gives back the text it returned; "<cannot drop>" if the child could not
// become nobody, "<died>" if it did not end normally.
[[nodiscard]] std::string AsNobody(const std::function<std::string()>& task);
