#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A moving-map host at its most impatient: reads mmfile.dat whole, as fast as
// it can, over and over, and judges every read. `identify` gives the number of
// the sentence a read holds, or -1 when the read is not one sentence that was
// sent (empty, cut short, two mixed, no CR LF).
class HostReader {
public:
    HostReader(std::string path, std::function<std::int64_t(std::string_view)> identify);
    ~HostReader();
    HostReader(const HostReader&) = delete;
    HostReader& operator=(const HostReader&) = delete;

    // Stops reading; the counts are final afterwards.
    void Stop();

    long Reads() const { return reads_; }
    // Reads that held something other than one whole sentence that was sent.
    long Torn() const { return torn_; }
    // Reads that found no file after one had been seen.
    long Vanished() const { return vanished_; }
    // Reads that held an older sentence than a previous read: a stale position.
    long Backwards() const { return backwards_; }
    // How many different sentences the reads saw.
    long Distinct() const { return distinct_; }
    // The number of the newest sentence seen, -1 if none yet.
    std::int64_t Latest() const { return latest_; }
    // The first few torn reads, for the failure message.
    std::vector<std::string> TornSamples() const;

private:
    void Run();

    std::string path_;
    std::function<std::int64_t(std::string_view)> identify_;
    std::atomic<long> reads_ {0};
    std::atomic<long> torn_ {0};
    std::atomic<long> vanished_ {0};
    std::atomic<long> backwards_ {0};
    std::atomic<long> distinct_ {0};
    std::atomic<std::int64_t> latest_ {-1};
    mutable std::mutex samplesMutex_;
    std::vector<std::string> tornSamples_;
    std::atomic<bool> running_ {true};
    std::thread thread_;
};
