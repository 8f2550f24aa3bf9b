// One whole hand-off (mmfile.dat replaced, then mmfile.flg written) with the
// flag written each of the two safe ways, side by side in one run, on tmpfs
// (/dev/shm) and on the disk ($MMHOOK_BENCH_DISK_DIR, else /var/tmp):
//   in place: open without following links and without blocking, check it is
//             a lone regular file, write "x" CR LF, cut the rest (what
//             HandoffFiles does, renaming only where this fails);
//   renamed:  a temporary file renamed over mmfile.flg, as mmfile.dat is.
// The baseline is a plain open with O_TRUNC and a write: the naive way, which
// follows links and blocks on a FIFO. Each variant gets a fresh folder; the
// data file is written the same way in all. Random interleaving and
// repetitions let the noise of a shared machine fall on every variant alike.
// Built with the project when configured with -DMMHOOK_BUILD_BENCH=ON
// (target mmhook-flag-bench), run as:
//   mmhook-flag-bench --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
//                     --benchmark_report_aggregates_only=true
#include "pipeline/ExchangeFile.h"
#include "pipeline/HandoffFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr std::string_view kSentence = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
constexpr std::string_view kFlagRecord = "x\r\n";
constexpr long kTmpfsMagic = 0x01021994;

// A fresh folder under `base`, held open the way the product holds the
// folder it claimed (its files are written through this handle), and removed
// with its content at the end.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& base)
    {
        std::string pattern = base + "/mmhook-flag-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder under " + base);
        path_ = pattern;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path_);
    }
    ~BenchFolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

std::string DiskBase()
{
    const char* chosen = std::getenv("MMHOOK_BENCH_DISK_DIR");
    return chosen && *chosen ? chosen : "/var/tmp";
}

std::string ToHex(long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
    return text;
}

// "tmpfs" or "disk" as the folder's file system really is, so a label never lies.
std::string FileSystemOf(const std::string& path)
{
    struct statfs info { };
    if (::statfs(path.c_str(), &info) != 0)
        return "unknown";
    return info.f_type == kTmpfsMagic ? "tmpfs" : "disk (f_type 0x" + ToHex(info.f_type) + ")";
}

enum class FlagWrite { kInPlace, kRenamed, kTruncated };

// The baseline: the flag written through whatever the name is.
bool WriteTruncating(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, kFlagRecord.data(), kFlagRecord.size()) == ssize_t(kFlagRecord.size());
    return ::close(fd) == 0 && written;
}

bool WriteFlag(int folderFd, ExchangeFile& flag, FlagWrite how)
{
    switch (how) {
    case FlagWrite::kInPlace:
        return flag.Overwrite(folderFd, kFlagRecord);
    case FlagWrite::kRenamed:
        return flag.Replace(folderFd, kFlagRecord);
    case FlagWrite::kTruncated:
        return WriteTruncating(flag.Path());
    }
    return false;
}

void WholeHandoff(benchmark::State& state, const std::string& base, FlagWrite how)
{
    const BenchFolder folder(base);
    const std::string prefix = "mmfile." + std::to_string(::getpid()) + ".";
    ExchangeFile data(folder.Path(), "mmfile.dat", prefix);
    ExchangeFile flag(folder.Path(), "mmfile.flg", prefix);
    state.SetLabel(FileSystemOf(folder.Path()));
    for (auto _ : state) {
        if (!data.Replace(folder.Fd(), kSentence) || !WriteFlag(folder.Fd(), flag, how)) {
            state.SkipWithError("a hand-off failed");
            break;
        }
    }
}

// The product's own hand-off, to show it costs what its variant does.
void ProductHandoff(benchmark::State& state, const std::string& base)
{
    const BenchFolder folder(base);
    HandoffFiles files(folder.Path());
    state.SetLabel(FileSystemOf(folder.Path()));
    for (auto _ : state) {
        if (!files.Write(kSentence.substr(0, kSentence.size() - 2))) {
            state.SkipWithError("a hand-off failed");
            break;
        }
    }
}

BENCHMARK_CAPTURE(WholeHandoff, tmpfs / flag in place, std::string("/dev/shm"), FlagWrite::kInPlace);
BENCHMARK_CAPTURE(WholeHandoff, tmpfs / flag renamed, std::string("/dev/shm"), FlagWrite::kRenamed);
BENCHMARK_CAPTURE(WholeHandoff, tmpfs / flag truncated(baseline), std::string("/dev/shm"), FlagWrite::kTruncated);
BENCHMARK_CAPTURE(WholeHandoff, disk / flag in place, DiskBase(), FlagWrite::kInPlace);
BENCHMARK_CAPTURE(WholeHandoff, disk / flag renamed, DiskBase(), FlagWrite::kRenamed);
BENCHMARK_CAPTURE(WholeHandoff, disk / flag truncated(baseline), DiskBase(), FlagWrite::kTruncated);
BENCHMARK_CAPTURE(ProductHandoff, tmpfs / HandoffFiles::Write, std::string("/dev/shm"));
BENCHMARK_CAPTURE(ProductHandoff, disk / HandoffFiles::Write, DiskBase());

} // namespace

BENCHMARK_MAIN();
