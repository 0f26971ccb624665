// A regular file read in parts on threads gives the profiles of reading it from
// its start, field for field, wherever the parts are cut: line ends of every
// kind, blank lines, quoted fields across a cut (records inside quotes that
// look like other profiles' records), a fault that ends the file, a header
// alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "support/scratch_dir.h"

namespace tarnfit::batch {
namespace {

// Everything a profile holds that a row or a file is made from.
std::string described(const ProfileInput& p) {
  std::ostringstream text;
  text.precision(17);
  text << p.name << '|' << p.source << '|' << p.hill << '|' << p.line << '|' << p.from_table << '|' << p.base << '|'
       << p.skipped << '|' << p.error << '|' << p.inp << '|' << p.profile.title << '|' << p.profile.relief << '|'
       << p.profile.axmax << '|' << p.place.x << '|' << p.place.y << '|' << p.place.radius << '|' << p.place.crs << '|';
  for (std::size_t i = 0; i < p.profile.distance.size(); ++i) {
    text << p.profile.distance[i] << ' ' << p.profile.height[i] << ';';
  }
  return text.str();
}

std::vector<std::string> profiles_of(std::unique_ptr<InputReader> reader) {
  std::vector<std::string> profiles;
  ProfileInput profile;
  while (reader->next(profile)) profiles.push_back(described(profile));
  return profiles;
}

// Cones with every kind of line end, blank lines, a base and a hill column,
// skipped cells, a profile name in quotes with a separator, and profiles
// whose names come back later.
std::string mixed_table() {
  std::string text = "\xEF\xBB\xBFprofile,hill,distance,elevation,base,x,y\r\n";
  const char* const ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
  int record = 0;
  for (int c = 0; c < 23; ++c) {
    const std::string name = c % 7 == 3 ? "\"cone, " + std::to_string(c % 5) + "\"" : "c" + std::to_string(c % 9);
    const int points = 3 + (c * 5) % 11;
    for (int i = 0; i < points; ++i, ++record) {
      text += name + ",H" + std::to_string(c / 4) + "," + std::to_string(100 * i) + "," +
              (i == 2 && c % 4 == 1 ? std::string("n/a") : std::to_string(900 - 37 * i - c)) + "," +
              (i == 1 ? std::to_string(10 + c) : std::string()) + "," + std::to_string(c * 1000) + ",7" +
              ends[record % 5];
    }
  }
  return text;
}

// Hill names in quotes over several lines, whose lines look like records of
// other profiles: a cut inside them finds a profile where there is none.
std::string quoted_lines_table() {
  std::string text = "profile;hill;distance;elevation\n";
  for (int c = 0; c < 12; ++c) {
    for (int i = 0; i < 4; ++i) {
      text += "p" + std::to_string(c) + ";";
      if (i == 1) {
        text += "\"first line\nq" + std::to_string(c) + ";x;1;2\nq" + std::to_string(c + 1) + ";x;3;4\n\"\"end\"\"\"";
      } else {
        text += "plain";
      }
      text += ";" + std::to_string(10 * i) + ";" + std::to_string(50 - 9 * i) + "\n";
    }
  }
  return text;
}

struct Case {
  const char* name;
  std::string text;
};

TEST(PartedInput, TheProfilesOfReadingFromTheStartWhereverThePartsAreCut) {
  std::string faulty = mixed_table();
  faulty.insert(faulty.size() / 2, std::string(1, '\0'));
  std::string header_alone = "profile,distance,elevation\n" + std::string(300, '\n');
  // More profiles than a part holds: it ends early, the next ones are cut anew.
  std::string one_record_each = "profile,distance,elevation\n";
  for (int p = 0; p < 3000; ++p) one_record_each += "p" + std::to_string(p) + ",0," + std::to_string(p % 7) + "\n";
  const std::vector<Case> cases = {
      {"mixed line ends and quotes", mixed_table()},
      {"quoted fields over several lines", quoted_lines_table()},
      {"a NUL byte half way", faulty},
      {"a header alone", header_alone},
      {"profiles of one record", one_record_each},
  };
  testing::ScratchDir dir;
  ReadOptions options;
  options.profile_column = "profile";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".csv");
    testing::write_file(path, c.text);
    const std::vector<std::string> whole = profiles_of(open_input(path, options));
    ASSERT_FALSE(whole.empty());
    for (const std::uint64_t part_bytes :
         {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u, 233u, 377u, 610u, 12000u}) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(part_bytes);
        SCOPED_TRACE(threads);
        EXPECT_EQ(profiles_of(open_input_in_parts(path, options, threads, part_bytes)), whole);
      }
    }
  }
}

TEST(PartedInput, OtherInputsAreReadAsAWhole) {
  // Without a profile column, standard input, a tarnfit.inp: open_input's
  // own reading (the same profiles; nothing to cut).
  testing::ScratchDir dir;
  const std::string path = dir.file("field.csv");
  testing::write_file(path, mixed_table());
  ReadOptions whole_file;
  EXPECT_EQ(profiles_of(open_input_in_parts(path, whole_file, 3, 8)), profiles_of(open_input(path, whole_file)));
  ReadOptions missing_column;
  missing_column.profile_column = "cone";
  const std::vector<std::string> refused = profiles_of(open_input_in_parts(path, missing_column, 3, 8));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("no column \"cone\" for the profile"), std::string::npos);
  EXPECT_EQ(profiles_of(open_input_in_parts(dir.file("missing.csv"), missing_column, 3, 8)),
            profiles_of(open_input(dir.file("missing.csv"), missing_column)));
}

}  // namespace
}  // namespace tarnfit::batch
