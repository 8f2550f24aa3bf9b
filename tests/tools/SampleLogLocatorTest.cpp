/*
 * Checks where SampleLogLocator looks for the shipped sample log. Candidates lists three places in
 * order: beside the program, then the source tree, then the install place. InstalledCandidates is
 * the same list without the source-tree entry. Find must return a file whose bytes match the
 * sample in the source tree, read in binary so line ends count.
 */
#include "tools/replay/SampleLogLocator.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string ContentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SampleLogLocator, LooksBesideTheProgramThenInTheSourceTreeThenTheInstallPlace)
{
    const std::vector<std::string> places = SampleLogLocator::Candidates();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_TRUE(places[0].ends_with("/share/mmhook/sample-drive.nmea")) << places[0];
    // Compared as lexically normalised paths, so spellings such as "a/../b" in the build setting
    // do not matter.
    EXPECT_EQ(std::filesystem::path(places[1]), std::filesystem::path(NMEA_SAMPLE_LOG).lexically_normal());
    EXPECT_EQ(places[2], SampleLogLocator::InstalledPath());
    EXPECT_TRUE(places[2].ends_with("/mmhook/sample-drive.nmea")) << places[2];
}

TEST(SampleLogLocator, InstalledCandidatesLeaveOutTheSourceTree)
{
    const std::vector<std::string> all = SampleLogLocator::Candidates();
    const std::vector<std::string> installed = SampleLogLocator::InstalledCandidates();
    // Order is kept: beside the program first, then the install place.
    EXPECT_EQ(installed, (std::vector<std::string> {all[0], all[2]}));
}

TEST(SampleLogLocator, FindsTheShippedSample)
{
    const std::optional<std::string> found = SampleLogLocator::Find();
    ASSERT_TRUE(found);
    EXPECT_EQ(ContentOf(*found), ContentOf(NMEA_SAMPLE_LOG));
}

} // namespace
