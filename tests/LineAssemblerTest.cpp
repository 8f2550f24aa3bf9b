/*
 * Tests how the line assembler turns receive notifications into whole lines for the real pipeline,
 * which writes into a temporary folder. QueuedSource holds the incoming bytes, gives out one byte
 * per Input and counts every call. Deliver calls OnComm once for each waiting byte.
 * RecordingDisplay keeps every sentence the pipeline shows. The table cases then compare the shown
 * sentences and the line left unfinished with what each byte stream should produce.
 */
#include "pipeline/LineAssembler.h"
#include "pipeline/Module3.h"
#include "pipeline/NmeaChecksum.h"
#include "pipeline/ReceiveSource.h"
#include "pipeline/SentenceDisplay.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Stands in for the serial component: a queue of received bytes, one taken
// per Input(); it counts the reads of InBufferCount and of Input.
class QueuedSource : public ReceiveSource {
public:
    void Receive(const std::string& bytes) { waiting.insert(waiting.end(), bytes.begin(), bytes.end()); }
    std::int16_t CommEvent() const override { return event; }
    std::int16_t InBufferCount() const override
    {
        ++countReads;
        // The count is capped at 32767 so it fits the int16 return type; with 40000 bytes waiting
        // it still reports 32767.
        return static_cast<std::int16_t>(std::min<std::size_t>(waiting.size(), 32767));
    }
    std::string_view Input() override
    {
        ++inputCalls;
        if (waiting.empty())
            return {};
        // The byte is copied into taken so the returned string_view stays valid after pop_front; a
        // view into the deque element would point at a removed element.
        taken.assign(1, waiting.front());
        waiting.pop_front();
        return taken;
    }

    std::deque<char> waiting;
    std::int16_t event = kEventReceive;
    // Mutable because InBufferCount is const but still has to count its calls.
    mutable int countReads = 0;
    int inputCalls = 0;
    std::string taken;
};

class RecordingDisplay : public SentenceDisplay {
public:
    void ShowSentence(std::string_view sentence) override { shown.emplace_back(sentence); }
    std::vector<std::string> shown;
};

// The real pipeline in a temporary folder, fed through receive notifications.
class LineAssemblerTest : public ::testing::Test {
protected:
    // Delivers one notification per waiting character, as the serial component does.
    void Deliver(const std::string& bytes)
    {
        source.Receive(bytes);
        // This loop ends only because each receive notification takes exactly one byte, as
        // TakesExactlyOneCharacterPerNotification checks.
        while (!source.waiting.empty())
            assembler.OnComm(source);
    }

    TempFolder folder;
    RecordingDisplay display;
    // Members are built in declaration order, so folder and display must come before pipeline, and
    // pipeline before assembler, which holds it.
    Module3 pipeline {folder.Path(), &display};
    LineAssembler assembler {pipeline};
    QueuedSource source;
};

struct AssemblyCase {
    const char* name;
    std::string stream;
    std::vector<std::string> shown;
    std::string left; // the line still in progress afterwards
};

class LineAssemblyTable : public LineAssemblerTest, public ::testing::WithParamInterface<AssemblyCase> { };

TEST_P(LineAssemblyTable, SplitsLinesOnEachTerminator)
{
    const AssemblyCase& c = GetParam();
    Deliver(c.stream);
    // One notification per character, each reading the count once and taking one character.
    EXPECT_EQ(source.countReads, static_cast<int>(c.stream.size()));
    EXPECT_EQ(source.inputCalls, static_cast<int>(c.stream.size()));
    EXPECT_THAT(display.shown, ElementsAreArray(c.shown));
    EXPECT_EQ(pipeline.Line().Text(), c.left);
}

// In LfCr, each of "\n" and "\r" ends a line and the empty line between them is dropped, so only
// two sentences are shown.
const AssemblyCase kAssemblyCases[] = {
    {"CrLf", "$GPRMC,1\r\n", {"$GPRMC,1"}, ""},
    {"LoneCr", "$GPRMC,1\r$GPRMC,2\r", {"$GPRMC,1", "$GPRMC,2"}, ""},
    {"LoneLf", "$GPRMC,1\n$GPRMC,2\n", {"$GPRMC,1", "$GPRMC,2"}, ""},
    {"LfCr", "$GPRMC,1\n\r$GPRMC,2\n\r", {"$GPRMC,1", "$GPRMC,2"}, ""},
    {"EmptyLinesDropped", "\r\n\r\n\n\n\r\r", {}, ""},
    {"OtherSentencesDropped", "$GPGGA,1\r\n$GPGSV,2\r\n$GPRMC,3\r\n", {"$GPRMC,3"}, ""},
    {"TailOfSentenceBeforeFirstLineEnd", "MC,1*00\r\n$GPRMC,2\r\n", {"$GPRMC,2"}, ""},
    {"NoiseKept", "\x01garbage $GPRMC,1\r\n", {"\x01garbage $GPRMC,1"}, ""},
    {"UnfinishedLineWaits", "$GPRMC,1\r\n$GPRMC,2", {"$GPRMC,1"}, "$GPRMC,2"},
    {"NulAndHighBytesPassThrough",
     std::string("$GPRMC,\0\xe9\xff\x80\r\n", 13),
     {std::string("$GPRMC,\0\xe9\xff\x80", 11)},
     ""},
    {"RmcTagSplitByTerminator", "$GP\r\nRMC,1\r\n", {}, ""},
};

INSTANTIATE_TEST_SUITE_P(Streams, LineAssemblyTable, ::testing::ValuesIn(kAssemblyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineAssemblerTest, CrLfWritesTheSentenceAndNothingForTheEmptyLine)
{
    const std::string sentence = NmeaChecksum::Frame("GPRMC,123519,A");
    Deliver(sentence + "\r");
    ASSERT_EQ(folder.Read("mmfile.dat"), sentence + "\r\n");
    // The file is removed so that the next check can show that the empty line after CR wrote
    // nothing.
    std::remove(folder.PathOf("mmfile.dat").c_str());
    Deliver("\n"); // the empty line after CR touches no file
    EXPECT_FALSE(folder.Exists("mmfile.dat"));
}

TEST_F(LineAssemblerTest, TakesExactlyOneCharacterPerNotification)
{
    source.Receive("$GPRMC,1\r\n");
    // A single notification with 10 bytes waiting takes only '$' and leaves 9.
    assembler.OnComm(source);
    EXPECT_EQ(source.countReads, 1);
    EXPECT_EQ(source.inputCalls, 1);
    EXPECT_EQ(source.waiting.size(), 9u);
    EXPECT_EQ(pipeline.Line().Text(), "$");
}

TEST_F(LineAssemblerTest, IgnoresEveryOtherNotificationWithoutReading)
{
    source.Receive("$GPRMC,1\r\n");
    // None of these event codes is the receive event, so none of them may read the count or take a
    // byte.
    for (const std::int16_t code : {0, 1, 3, 4, 5, 6, 7, 1001, 1004, 1006, 1008, 1009, 1010, 1011}) {
        source.event = code;
        assembler.OnComm(source);
    }
    EXPECT_EQ(source.countReads, 0);
    EXPECT_EQ(source.inputCalls, 0);
    EXPECT_EQ(source.waiting.size(), 10u);
    EXPECT_TRUE(pipeline.Line().Text().empty());
}

TEST_F(LineAssemblerTest, ReceiveNotificationWithNothingWaitingReadsNothing)
{
    // With nothing waiting, the count is read once and Input is never called.
    assembler.OnComm(source);
    EXPECT_EQ(source.countReads, 1);
    EXPECT_EQ(source.inputCalls, 0);
    EXPECT_TRUE(display.shown.empty());
}

TEST_F(LineAssemblerTest, OverlongLineIsDroppedAndTheNextSentenceHandedOffExactly)
{
    const std::string sentence = NmeaChecksum::Frame("GPRMC,ok");
    // "$GPRMC," followed by kCapacity+10 bytes overflows the buffer; the whole line is dropped,
    // and the next sentence must still be shown and written unchanged.
    Deliver("$GPRMC," + std::string(LineBuffer::kCapacity + 10, 'z') + "\r\n" + sentence + "\r\n");
    EXPECT_THAT(display.shown, ElementsAre(sentence));
    EXPECT_EQ(folder.Read("mmfile.dat"), sentence + "\r\n");
}

} // namespace
