#pragma once
// The system's own fcntl.h, and the POSIX calls on folder descriptors MinGW-w64 lacks.
#include "pipeline/windows/posix/PosixCalls.h"
#include_next <fcntl.h>
