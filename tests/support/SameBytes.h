#pragma once

#include <gtest/gtest.h>
#include <string>

// Compares the bytes a reader received with the bytes that were sent. When
// they differ the failure says how (both sizes, the first line that differs
// and how it arrived) instead of printing both texts whole, which for a long
// log is too much to show where they part. Lines end in LF (or CR LF).
::testing::AssertionResult SameBytes(const std::string& received, const std::string& sent);
