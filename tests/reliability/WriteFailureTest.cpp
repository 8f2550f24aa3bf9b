// Hand-offs that fail while the program runs: mmfile.dat blocked by a folder,
// a write cut off part-way (file-size limit, full file system), the flag
// blocked while the data file succeeds. Each time no position stands once the
// hand-off failed (the older one the files still held is not current, and a
// new mmfile.dat without its flag is no hand-off), no temporary file is left,
// the sentence is still shown, and the next one goes through once the
// obstacle is gone.
#include "tests/reliability/support/HandoffTally.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/SmallFileSystem.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"
#include "ui/Form1.h"

#include <QLineEdit>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::IsEmpty;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

bool IsFolder(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> Temporaries(const TempFolder& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : folder.Names()) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            found.push_back(name);
    }
    return found;
}

// Where the hand-off goes and who writes it (0: this test process itself).
struct Workplace {
    TempFolder& folder;
    pid_t writer;
    rlimit savedLimit {};
    void (*savedHandler)(int) = nullptr;
};

struct Obstacle {
    const char* name;
    bool needsSmallFileSystem;
    // The blocked hand-off still replaces mmfile.dat (only the flag fails).
    bool dataReplaced;
    std::function<void(Workplace&)> raise;
    std::function<void(Workplace&)> clear;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out)
{
    *out << obstacle.name;
}

void Replace(const std::string& path, const std::function<void()>& with)
{
    ::unlink(path.c_str());
    with();
}

const Obstacle kObstacles[] = {
    {"DataFileBlockedByFolder", false, false,
     [](Workplace& w) {
         Replace(w.folder.PathOf("mmfile.dat"), [&] { ::mkdir(w.folder.PathOf("mmfile.dat").c_str(), 0755); });
     },
     [](Workplace& w) { ::rmdir(w.folder.PathOf("mmfile.dat").c_str()); }},
    {"WriteCutOffByFileSizeLimit", false, false,
     [](Workplace& w) {
         // The program ignores SIGXFSZ; this process must too when it is the writer.
         if (w.writer == 0)
             w.savedHandler = std::signal(SIGXFSZ, SIG_IGN);
         ::prlimit(w.writer, RLIMIT_FSIZE, nullptr, &w.savedLimit);
         rlimit small = w.savedLimit;
         small.rlim_cur = 32; // part of a sentence fits, the rest fails
         ::prlimit(w.writer, RLIMIT_FSIZE, &small, nullptr);
     },
     [](Workplace& w) {
         ::prlimit(w.writer, RLIMIT_FSIZE, &w.savedLimit, nullptr);
         if (w.writer == 0)
             std::signal(SIGXFSZ, w.savedHandler);
     }},
    {"WriteCutOffByFullFileSystem", true, false,
     [](Workplace& w) {
         // Fill every free block; new names can still be made, data cannot be written.
         const int fd = ::open(w.folder.PathOf("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         const std::string block(4096, 'f');
         while (::write(fd, block.data(), block.size()) > 0) { }
         const char one = 'f';
         while (::write(fd, &one, 1) > 0) { }
         ::close(fd);
     },
     [](Workplace& w) { ::unlink(w.folder.PathOf("filler").c_str()); }},
    {"FlagBlockedByFolder", false, true,
     [](Workplace& w) {
         Replace(w.folder.PathOf("mmfile.flg"), [&] { ::mkdir(w.folder.PathOf("mmfile.flg").c_str(), 0755); });
     },
     [](Workplace& w) { ::rmdir(w.folder.PathOf("mmfile.flg").c_str()); }},
};

class WriteFailureTest : public ::testing::TestWithParam<Obstacle> {
protected:
    void SetUp() override
    {
        if (GetParam().needsSmallFileSystem) {
            fileSystem = std::make_unique<SmallFileSystem>(folder.Path());
            if (!fileSystem->Mounted())
                GTEST_SKIP() << "a small file system cannot be mounted here: " << fileSystem->Why();
        }
    }

    // What the host finds after the blocked sentence, taken before the
    // obstacle goes (a file-size limit on this process would cut off the
    // test's own output too).
    struct Snapshot {
        std::vector<std::string> temporaries;
        bool nothingStands;
    };

    Snapshot Look() const { return {Temporaries(folder), NothingStands()}; }

    // No position stands: neither hand-off file is left as a file (an
    // obstacle that is a folder stays, it is not the program's).
    bool NothingStands() const
    {
        for (const char* name : {"mmfile.dat", "mmfile.flg"}) {
            if (folder.Exists(name) && !IsFolder(folder.PathOf(name)))
                return false;
        }
        return true;
    }

    static void ExpectHostUnharmed(const Snapshot& seen)
    {
        EXPECT_THAT(seen.temporaries, IsEmpty()) << "no temporary file may be left";
        EXPECT_TRUE(seen.nothingStands) << "no position may stand while hand-offs fail";
    }

    void ExpectNextHandedOff(const std::string& next)
    {
        EXPECT_EQ(folder.Read("mmfile.dat"), next + "\r\n");
        EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
        EXPECT_THAT(Temporaries(folder), IsEmpty());
    }

    PseudoTerminal terminal;
    TempFolder folder;
    std::unique_ptr<SmallFileSystem> fileSystem;
    const std::string previous = NumberedSentences::Rmc(1);
    const std::string blocked = NumberedSentences::Rmc(2);
    const std::string next = NumberedSentences::Rmc(3);
};

TEST_P(WriteFailureTest, ProgramKeepsTheHostWholeAndRecovers)
{
    HandoffTally watch(folder.Path());
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);
    ASSERT_TRUE(feed.Send(previous + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.flg") == "x\r\n"; })) << program.Log();
    // The watch sees that hand-off a moment later; count from after it.
    ASSERT_TRUE(WaitUntil([&] { return watch.Handoffs() == 1; }));

    Workplace workplace {folder, program.Pid()};
    GetParam().raise(workplace);
    const long handoffs = watch.Handoffs();
    const long givenUp = watch.TemporariesDeleted();
    ASSERT_TRUE(feed.Send(blocked + "\r\n"));
    // The attempt is over when the new file was put in place or given up.
    ASSERT_TRUE(WaitUntil([&] { return watch.Handoffs() > handoffs || watch.TemporariesDeleted() > givenUp; }))
        << program.Log();
    EXPECT_EQ(watch.Handoffs() > handoffs, GetParam().dataReplaced);
    ASSERT_TRUE(feed.WaitTaken()) << "the program must survive the failed hand-off\n" << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return NothingStands(); })) << program.Log();
    ExpectHostUnharmed(Look());

    GetParam().clear(workplace);
    ASSERT_TRUE(feed.Send(next + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == next + "\r\n"; })) << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.flg") == "x\r\n"; }));
    ExpectNextHandedOff(next);

    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_THAT(folder.Names(), IsEmpty());
}

// The window shows the sentence whether or not its hand-off went through.
TEST_P(WriteFailureTest, WindowStillShowsTheSentenceAndRecovers)
{
    Form1 window(QString::fromStdString(terminal.Path()), 4800, folder.Path());
    window.show();
    auto* text = window.findChild<QLineEdit*>(QStringLiteral("Text2"));
    ASSERT_NE(text, nullptr);
    const auto shows = [&](const std::string& sentence) {
        return QTest::qWaitFor([&] { return text->text().toStdString() == sentence; }, kGuardMs);
    };
    window.Command1_Click();
    terminal.Write(previous + "\r\n");
    ASSERT_TRUE(shows(previous));

    Workplace workplace {folder, 0};
    GetParam().raise(workplace);
    terminal.Write(blocked + "\r\n");
    const bool shown = shows(blocked);
    const Snapshot seen = Look();
    GetParam().clear(workplace); // before any check can end the test
    ASSERT_TRUE(shown);
    ExpectHostUnharmed(seen);

    terminal.Write(next + "\r\n");
    ASSERT_TRUE(shows(next));
    ExpectNextHandedOff(next);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, WriteFailureTest, ::testing::ValuesIn(kObstacles),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
