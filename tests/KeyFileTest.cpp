// A settings file changed one line at a time: what the new text is, that
// QSettings reads back every value as it was given, and that the file on disk
// keeps every other byte.
#include "app/KeyFile.h"
#include "tests/support/FileState.h"
#include "tools/kit/TempFolder.h"

#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

using ::testing::HasSubstr;

// A table row for KeyFile::WithValue. `name` becomes the test's name suffix, `before` is the input
// text and `after` is the exact expected text.
struct LineCase {
    const char* name;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
};

// gtest calls this to print a parameter, so a failure shows the case name rather than the raw
// structure.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class WithValueTable : public ::testing::TestWithParam<LineCase> { };

TEST_P(WithValueTable, ChangesTheKeysLineAlone)
{
    // No style argument is passed, so the default escaping style is used. Compare the Literal
    // style further below.
    const QByteArray after
        = KeyFile::WithValue(QByteArray::fromStdString(GetParam().before), QString::fromLatin1(GetParam().key),
                             QString::fromUtf8(GetParam().value));
    EXPECT_EQ(after.toStdString(), GetParam().after);
}

// Mixes ';' and '#' comments, a blank line, spaces around '=', a trailing comment after a value
// and a key without spaces. Each case must keep all of these byte for byte.
const std::string kByHand = "# written by hand\n"
                            "; the boat\n"
                            "dir = /home/anna/map\n"
                            "\n"
                            "port = /dev/ttyUSB0   ; the u-blox\n"
                            "baud=auto\n"
                            "# end\n";

// The table shows these rules. Only the last of a repeated key changes. A new key goes after the
// last key in the unnamed or General part, before any later section. Keys in other sections,
// commented-out keys and keys that only share a prefix are left alone. Line endings and a byte
// order mark are kept. A value with a comma gets quotes, and quotes no longer needed are dropped
// while the trailing comment stays.
const LineCase kLineCases[] = {
    {"ValueReplacedSpacesAndCommentKept", kByHand, "port", "/dev/ttyACM0",
     "# written by hand\n; the boat\ndir = /home/anna/map\n\nport = /dev/ttyACM0   ; the u-blox\nbaud=auto\n# end\n"},
    {"OtherKeyOtherLine", kByHand, "baud", "38400",
     "# written by hand\n; the boat\ndir = /home/anna/map\n\nport = /dev/ttyUSB0   ; the u-blox\nbaud=38400\n# end\n"},
    {"NewKeyAfterTheLastKey", kByHand, "go", "true",
     "# written by hand\n; the boat\ndir = /home/anna/map\n\nport = /dev/ttyUSB0   ; the u-blox\nbaud=auto\ngo=true\n"
     "# end\n"},
    {"EmptyFile", "", "go", "true", "go=true\n"},
    {"OnlyComments", "# nothing yet\n", "go", "true", "# nothing yet\ngo=true\n"},
    {"NoLineEndAtTheEnd", "port=/dev/ttyUSB0", "go", "true", "port=/dev/ttyUSB0\ngo=true\n"},
    {"NoLineEndOnTheKeysLine", "port=/dev/ttyUSB0", "port", "/dev/ttyACM0", "port=/dev/ttyACM0"},
    {"WindowsLineEnds", "port=/dev/ttyUSB0\r\nbaud=auto\r\n", "go", "true",
     "port=/dev/ttyUSB0\r\nbaud=auto\r\ngo=true\r\n"},
    {"WindowsLineEndsKept", "port=/dev/ttyUSB0\r\nbaud=auto\r\n", "port", "/dev/ttyACM0",
     "port=/dev/ttyACM0\r\nbaud=auto\r\n"},
    {"TheLastOfARepeatedKey", "go=false\ngo=false\n", "go", "true", "go=false\ngo=true\n"},
    {"GeneralHeader", "[General]\nport=/dev/ttyUSB0\n", "port", "/dev/ttyACM0", "[General]\nport=/dev/ttyACM0\n"},
    {"GeneralHeaderInLowerCase", "[general]\nport=/dev/ttyUSB0\n", "go", "true",
     "[general]\nport=/dev/ttyUSB0\ngo=true\n"},
    {"KeyOfAnotherSectionLeftAlone", "port=/dev/ttyUSB0\n[boat]\nbaud=9600\n", "baud", "auto",
     "port=/dev/ttyUSB0\nbaud=auto\n[boat]\nbaud=9600\n"},
    {"NewKeyBeforeTheFirstSection", "; mine\n[boat]\nbaud=9600\n", "go", "true",
     "; mine\ngo=true\n[boat]\nbaud=9600\n"},
    {"NewKeyAtTheTopOfASectionedFile", "[boat]\nbaud=9600\n", "go", "true", "go=true\n[boat]\nbaud=9600\n"},
    {"NewKeyUnderALateGeneralHeader", "[boat]\nbaud=9600\n[General]\n", "go", "true",
     "[boat]\nbaud=9600\n[General]\ngo=true\n"},
    {"CommentedOutKeyLeftAlone", "; port=/dev/ttyS0\n#port=/dev/ttyS1\n", "port", "/dev/ttyACM0",
     "; port=/dev/ttyS0\n#port=/dev/ttyS1\nport=/dev/ttyACM0\n"},
    {"KeyThatOnlyBeginsTheSame", "portable=yes\n", "port", "/dev/ttyACM0", "portable=yes\nport=/dev/ttyACM0\n"},
    {"QuotedValueWithSemicolon", "dir=\"/srv/a;b\" ; old\n", "dir", "/srv/c", "dir=/srv/c ; old\n"},
    {"EmptyValue", "port=\n", "port", "/dev/ttyACM0", "port=/dev/ttyACM0\n"},
    {"ByteOrderMark", "\xef\xbb\xbfport=/dev/ttyUSB0\n", "port", "/dev/ttyACM0", "\xef\xbb\xbfport=/dev/ttyACM0\n"},
    {"ValueThatNeedsQuotes", "dir=/srv\n", "dir", "/srv/maps,old", "dir=\"/srv/maps,old\"\n"},
};

// The generator names each test after its case, so every case name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(Texts, WithValueTable, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RoundTripTable : public ::testing::TestWithParam<const char*> { };

// Whatever a value holds, QSettings reads back the very value written.
TEST_P(RoundTripTable, QSettingsReadsTheValueBack)
{
    TempFolder folder;
    const QString value = QString::fromUtf8(GetParam());
    // The escaped value is followed by a comment and another key. This checks that the escaping
    // neither swallows the comment nor runs into the next line.
    const std::string path = folder.Write(
        "mmhook.conf", ("; by hand\nv=" + KeyFile::Escaped(value) + " ; and a comment\nafter=1\n").toStdString());
    const QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    // The type check catches a comma value such as "/srv/maps,old" being read back as a list
    // rather than one string.
    EXPECT_EQ(settings.value(QStringLiteral("v")).typeId(), QMetaType::QString);
    EXPECT_EQ(settings.value(QStringLiteral("v")).toString(), value);
    // Reading `after` as "1" shows the escaped value ended at its own line.
    EXPECT_EQ(settings.value(QStringLiteral("after")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.status(), QSettings::NoError);
}

// "\x01" "7f" is split in two because a single literal "\x017f" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(Values, RoundTripTable,
                         ::testing::Values("/dev/serial/by-id/usb-u-blox_GNSS-if00", "udp://:10110", "auto", "",
                                           "/srv/maps,old", "/srv/a;b", "/srv/a=b", " leading", "trailing ", "quo\"te",
                                           "back\\slash", "/home/anna/Karten-\xc3\xa4\xc3\xb6\xc3\xbc", "tab\there",
                                           "line\nbreak",
                                           "\x01"
                                           "7f",
                                           "@home", "@@twice", "#not a comment", "[not a section]"));

// A settings file as Windows users write it: each character is itself.
struct LiteralCase {
    const char* name;
    std::string text;
    const char* key;
    // An empty optional means the key is not found where LiteralValue looks: commented out,
    // absent, or only inside another section.
    std::optional<std::string> value;
};

void PrintTo(const LiteralCase& c, std::ostream* out)
{
    *out << c.name;
}

class LiteralValueTable : public ::testing::TestWithParam<LiteralCase> { };

TEST_P(LiteralValueTable, ReadsTheValueAsWritten)
{
    const std::optional<QString> value
        = KeyFile::LiteralValue(QByteArray::fromStdString(GetParam().text), QString::fromLatin1(GetParam().key));
    // The optional QString is mapped to an optional std::string so it can be compared with the
    // table's value.
    EXPECT_EQ(value ? std::optional<std::string>(value->toStdString()) : std::nullopt, GetParam().value);
}

// Backslashes are kept as they are, with no escape sequences. A doubled backslash inside a path
// reads as one, as in "C:\\Maps" giving "C:\Maps". A leading pair, as in a share name, stays two.
// Keys match in any letter case, the last line wins and only the General part counts. Quotes keep
// semicolons and surrounding spaces.
const LiteralCase kLiteralCases[] = {
    {"BackslashIsItself", "dir=C:\\Maps\r\n", "dir", "C:\\Maps"},
    {"NoEscapeSequences", "dir=C:\\temp\\maps\\nav\r\n", "dir", "C:\\temp\\maps\\nav"},
    {"DoubledBackslashesAreOneEach", "dir=C:\\\\Maps\\\\new\r\n", "dir", "C:\\Maps\\new"},
    {"ForwardSlashesStay", "dir=C:/Maps\n", "dir", "C:/Maps"},
    {"ShareStaysAsWritten", "dir=\\\\boat\\maps\n", "dir", "\\\\boat\\maps"},
    {"DeviceNamespaceStays", "port=\\\\.\\COM10\n", "port", "\\\\.\\COM10"},
    {"SpacesAroundAndComment", "dir = C:\\My Maps   ; the boat\n", "dir", "C:\\My Maps"},
    {"QuotesKeepSemicolonAndSpaces", "dir=\" C:\\a;b \" ; old\n", "dir", " C:\\a;b "},
    {"QuotedAsEarlierVersionsWroteIt", "dir=\"C:\\\\Maps\"\n", "dir", "C:\\Maps"},
    {"CommaIsACharacter", "dir=C:\\Maps,old\n", "dir", "C:\\Maps,old"},
    {"KeyInAnyLetterCase", "Dir=C:\\Maps\n", "dir", "C:\\Maps"},
    {"LastLineWins", "dir=C:\\Old\ndir=C:\\New\n", "dir", "C:\\New"},
    {"GeneralSection", "[General]\ndir=C:\\Maps\n[boat]\ndir=D:\\\n", "dir", "C:\\Maps"},
    {"OtherSectionIgnored", "[boat]\ndir=D:\\\n", "dir", std::nullopt},
    {"CommentedOut", "; dir=C:\\Maps\n", "dir", std::nullopt},
    {"EmptyValue", "dir=\n", "dir", ""},
    {"ByteOrderMark",
     "\xef\xbb\xbf"
     "dir=C:\\Karten-\xc3\xa4\n",
     "dir", "C:\\Karten-\xc3\xa4"},
    {"Missing", "port=COM3\n", "dir", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Texts, LiteralValueTable, ::testing::ValuesIn(kLiteralCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LiteralWithValueTable : public ::testing::TestWithParam<LineCase> { };

TEST_P(LiteralWithValueTable, WritesTheValueAsItIs)
{
    // The same WithValue call as above, but in the Literal style, so backslashes are written
    // unescaped.
    const QByteArray after
        = KeyFile::WithValue(QByteArray::fromStdString(GetParam().before), QString::fromLatin1(GetParam().key),
                             QString::fromUtf8(GetParam().value), KeyFile::Style::Literal);
    EXPECT_EQ(after.toStdString(), GetParam().after);
}

// In this style a comma needs no quotes. A semicolon or trailing space forces them. A value ending
// in a backslash still keeps the comment after it.
const LineCase kLiteralLineCases[] = {
    {"BackslashesAsTheyAre", "port=COM3\r\n", "dir", "C:\\Maps", "port=COM3\r\ndir=C:\\Maps\r\n"},
    {"ReplacedKeepingTheComment", "dir = C:\\Old   ; the boat\r\n", "dir", "D:\\Maps",
     "dir = D:\\Maps   ; the boat\r\n"},
    {"ValueEndingInABackslash", "dir=C:\\Old\\ ; root\r\n", "dir", "D:\\", "dir=D:\\ ; root\r\n"},
    {"SemicolonInQuotes", "dir=C:\\Old\n", "dir", "C:\\a;b", "dir=\"C:\\a;b\"\n"},
    {"SpacesKeptInQuotes", "", "dir", "C:\\Maps ", "dir=\"C:\\Maps \"\n"},
    {"CommaAsItIs", "", "dir", "C:\\Maps,old", "dir=C:\\Maps,old\n"},
};

INSTANTIATE_TEST_SUITE_P(Texts, LiteralWithValueTable, ::testing::ValuesIn(kLiteralLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LiteralRoundTripTable : public ::testing::TestWithParam<const char*> { };

// What is written in the Literal style is read back as it was, comments and
// other keys around it.
TEST_P(LiteralRoundTripTable, ReadsTheValueBack)
{
    const QString value = QString::fromUtf8(GetParam());
    // Built with CRLF line ends and a trailing comment, the form these files take in the Literal
    // style.
    const QByteArray text = "; by hand\r\nv=" + KeyFile::Literal(value) + " ; and a comment\r\nafter=1\r\n";
    EXPECT_EQ(KeyFile::LiteralValue(text, QStringLiteral("v")), value);
    EXPECT_EQ(KeyFile::LiteralValue(text, QStringLiteral("after")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Values, LiteralRoundTripTable,
                         ::testing::Values("C:\\Maps", "C:\\temp\\maps", "C:\\", "\\\\boat\\maps\\today",
                                           "\\\\.\\COM10", "COM3", "tcp://192.168.1.5:10110", "auto", "", "C:\\a;b",
                                           " leading", "trailing ", "C:\\Maps,old", "C:/Maps",
                                           "C:\\Karten-\xc3\xa4\xc3\xb6\xc3\xbc", "C:\\a=b", "#not a comment"));

TEST(KeyFileTest, LiteralStyleWritesTheFileAsWindowsUsersDo)
{
    TempFolder folder;
    const std::string path = folder.Write("mmhook.ini", "; mine\r\nport=COM3\r\n");
    // Set returns an empty optional on success and a problem text otherwise.
    ASSERT_EQ(KeyFile(QString::fromStdString(path), KeyFile::Style::Literal)
                  .Set(QStringLiteral("dir"), QStringLiteral("C:\\Maps")),
              std::nullopt);
    // The added line takes the file's CRLF ending.
    EXPECT_EQ(folder.Read("mmhook.ini"), "; mine\r\nport=COM3\r\ndir=C:\\Maps\r\n");
}

TEST(KeyFileTest, OneChangedKeyRewritesOnlyItsLine)
{
    TempFolder folder;
    const std::string path = folder.Write("mmhook.conf", kByHand);
    ASSERT_EQ(KeyFile(QString::fromStdString(path)).Set(QStringLiteral("baud"), QStringLiteral("9600")), std::nullopt);
    std::string expected = kByHand;
    // Nine is the length of "baud=auto", so only that key's text is swapped.
    expected.replace(expected.find("baud=auto"), 9, "baud=9600");
    EXPECT_EQ(folder.Read("mmhook.conf"), expected);
}

// A file that already says so is not written, not even touched.
TEST(KeyFileTest, SameValueWritesNothing)
{
    TempFolder folder;
    const std::string path = folder.Write("mmhook.conf", kByHand);
    // The file's state is taken before Set and compared after. Equal states mean the file was left
    // as it was.
    const FileState before = StateOf(folder, "mmhook.conf");
    ASSERT_EQ(KeyFile(QString::fromStdString(path)).Set(QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")),
              std::nullopt);
    EXPECT_EQ(StateOf(folder, "mmhook.conf"), before);
}

TEST(KeyFileTest, CreatesTheFileAndItsFolders)
{
    TempFolder folder;
    // Neither "state" nor "state/mmhook" exists yet. Set must create both folders.
    const QString path = QString::fromStdString(folder.PathOf("state/mmhook/state"));
    ASSERT_EQ(KeyFile(path).Set(QStringLiteral("found-baud"), QStringLiteral("38400")), std::nullopt);
    // A new file holds just the key's line, ending in "\n".
    EXPECT_EQ(folder.Read("state/mmhook/state"), "found-baud=38400\n");
}

// The file is replaced by a rename, with the permissions it had, and a link
// to it stays a link: the file it leads to is the one changed.
TEST(KeyFileTest, KeepsPermissionsAndLinks)
{
    TempFolder folder;
    const std::string real = folder.Write("real.conf", "go=false\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), folder.PathOf("mmhook.conf").c_str()), 0);
    ASSERT_EQ(
        KeyFile(QString::fromStdString(folder.PathOf("mmhook.conf"))).Set(QStringLiteral("go"), QStringLiteral("true")),
        std::nullopt);
    // lstat reads the link itself and stat reads the file it points to, so both can be checked
    // separately.
    struct stat link { };
    struct stat target { };
    ASSERT_EQ(::lstat(folder.PathOf("mmhook.conf").c_str(), &link), 0);
    ASSERT_EQ(::stat(real.c_str(), &target), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    // The 07777 mask keeps only the permission bits, leaving out the file-type bits.
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.Read("real.conf"), "go=true\n");
}

TEST(KeyFileTest, FolderInTheFilesPlaceIsTold)
{
    TempFolder folder;
    // The temporary folder's own path is given as the file's path, so Set finds a folder where the
    // file should be.
    const std::optional<std::string> problem
        = KeyFile(QString::fromStdString(folder.Path())).Set(QStringLiteral("go"), QStringLiteral("true"));
    ASSERT_TRUE(problem.has_value());
    // The returned problem text must say that the path is a directory.
    EXPECT_THAT(*problem, HasSubstr("directory"));
}

} // namespace
