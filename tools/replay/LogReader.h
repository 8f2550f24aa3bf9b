#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Why a log could not be used; the message is meant for the user.
class LogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an NMEA log into the lines a receiver would send.
//
// A line ends at CR LF, at a lone LF or at a lone CR, so logs saved on any
// system read alike. Lines starting with '#' are comments and empty lines
// carry nothing; both are skipped. Every other byte is kept as it is.
class LogReader {
public:
    // Reads the log at `path`; throws LogError if it is missing, unreadable or holds no line.
    static std::vector<std::string> ReadFile(const std::string& path);

    // Splits log text into its lines, without their line ends.
    static std::vector<std::string> SplitLines(std::string_view text);

private:
    static std::string ReadAll(const std::string& path);
    static bool IsSent(std::string_view line);
};
