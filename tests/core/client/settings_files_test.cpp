/*
 * Exercises loading, saving, erasing and path building for the client's two settings files, one
 * holding address entries and the other a port, against real files on disk. Tests plant raw bytes,
 * call the function under test, then compare the returned values or the bytes left behind. The
 * expectations pin down a byte format in code page 932 on disk and UTF-8 in memory, so a change to
 * either side of the round trip shows up here. Further tests plant links, FIFOs and folders under
 * the settings names to fix what a load refuses and what a save replaces.
 */
#include "core/client/settings_files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumivo::client {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for every test, so the folder is set up again each time.
// Within one test the folder is shared, which is why the table-driven tests clear it between
// cases. dir_ is initialised from scratch_ and must stay declared after it.
class SettingsFilesTest : public ::testing::Test {
 protected:
  // Binary mode keeps the planted bytes exact. The stream is a temporary, so the file is flushed
  // and closed by the end of the statement, before the code under test opens it.
  void Put(const char* name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  // Tells a file that cannot be opened (nullopt) from an empty one (""), a difference the save
  // tests rely on.
  std::optional<std::string> Get(const char* name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  lumivo::testing::ScratchFolder scratch_{"lumivo-settings"};
  const fs::path dir_ = scratch_.Path();
};

// An input of nullopt means the file is not created, while "" creates an empty one. An expected
// port of nullopt covers both a port file that was not read and one that did not parse; the error
// field separates the two.
struct LoadCase {
  const char* label;
  std::optional<std::string> addressFile;
  std::optional<std::string> portFile;
  bool found;
  std::vector<std::string> entries;
  std::optional<int> port;
  std::optional<std::string> error;
};

// An entry ends at a lowercase x byte, found before any decoding. So 82 78 31 78 splits into 82
// and 31: the lone lead byte decodes to U+FFFD and the second entry is "1". In the port text,
// leading blanks and a sign are accepted, but anything after the digits makes it an error that
// quotes the text as read.
TEST_F(SettingsFilesTest, LoadsEntriesAndPortAsTheFilesAllow) {
  // 14 blanks and the 4 digits of "2000" fill the 18 bytes exactly, so the 77777 after them must
  // have no effect.
  const std::string fourteenBlanks(14, ' ');
  const std::vector<LoadCase> cases = {
      // Without an address file the port file is not even looked at.
      {"no address file", std::nullopt, "2000", false, {}, std::nullopt, std::nullopt},
      {"empty address file", "", "2000", true, {}, 2000, std::nullopt},
      {"one entry", "127.0.0.1x", std::nullopt, true, {"127.0.0.1"}, std::nullopt, std::nullopt},
      {"empty entry between", "axxbx", std::nullopt, true, {"a", "", "b"}, std::nullopt, std::nullopt},
      {"mark at the start", "xa.bx", std::nullopt, true, {"", "a.b"}, std::nullopt, std::nullopt},
      {"capital X is no mark", "aXbx", std::nullopt, true, {"aXb"}, std::nullopt, std::nullopt},
      {"unclosed tail dropped", "10.0.0.7xhost", std::nullopt, true, {"10.0.0.7"}, std::nullopt, std::nullopt},
      {"only the first line", "ax\nbx", std::nullopt, true, {"a"}, std::nullopt, std::nullopt},
      // "Ｙ" is 82 78 in code page 932: its trail byte is an end mark too.
      {"mark as a trail byte",
       "\x82\x78"
       "1x",
       std::nullopt,
       true,
       {"\xEF\xBF\xBD", "1"},
       std::nullopt,
       std::nullopt},
      {"japanese entry",
       "\x83\x54\x81\x5B\x83\x6F"
       "x",
       std::nullopt,
       true,
       {"サーバ"},
       std::nullopt,
       std::nullopt},
      {"negative port kept", "", "-5", true, {}, -5, std::nullopt},
      {"signed port", "", "+80", true, {}, 80, std::nullopt},
      {"leading blanks", "", "   2000", true, {}, 2000, std::nullopt},
      // Only the first 18 bytes count.
      {"18 bytes read", "", fourteenBlanks + "2000" + "77777", true, {}, 2000, std::nullopt},
      {"byte within 18", "", "2000abc", true, {}, std::nullopt, "'2000abc' は整数ではありません"},
      {"line break", "", "1940\n", true, {}, std::nullopt, "'1940\n' は整数ではありません"},
      {"trailing blank", "", "1940 ", true, {}, std::nullopt, "'1940 ' は整数ではありません"},
      {"empty port file", "", "", true, {}, std::nullopt, "'' は整数ではありません"},
      {"beyond 32 bits", "", "2147483648", true, {}, std::nullopt, "'2147483648' は整数ではありません"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Removing a missing file is no error. Without these two calls, a case that plants no port
    // file would still see the one from the case before.
    fs::remove(dir_ / kAddressFileName);
    fs::remove(dir_ / kPortFileName);
    if (c.addressFile) {
      Put(kAddressFileName, *c.addressFile);
    }
    if (c.portFile) {
      Put(kPortFileName, *c.portFile);
    }
    const LoadedClientSettings loaded = LoadClientSettings(dir_);
    EXPECT_EQ(loaded.addressFileFound, c.found);
    EXPECT_EQ(loaded.entries, c.entries);
    EXPECT_EQ(loaded.port, c.port);
    // Fatal, because the text comparison below dereferences portError whenever an error is
    // expected.
    ASSERT_EQ(loaded.portError.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(std::string(loaded.portError->what()), *c.error);
    }
  }
}

// A port that does not parse is reported beside the entries, not in place of them.
TEST_F(SettingsFilesTest, PortErrorStillDeliversTheEntries) {
  Put(kAddressFileName, "127.0.0.1x10.0.0.7x");
  Put(kPortFileName, "port");
  const LoadedClientSettings loaded = LoadClientSettings(dir_);
  EXPECT_EQ(loaded.entries, (std::vector<std::string>{"127.0.0.1", "10.0.0.7"}));
  ASSERT_TRUE(loaded.portError);
  EXPECT_STREQ(loaded.portError->what(), "'port' は整数ではありません");
}

TEST_F(SettingsFilesTest, SaveWritesTheExactBytesAndLoadReadsThemBack) {
  // Twenty entries, 360 bytes with their marks: far more than 254 bytes.
  std::vector<std::string> entries;
  for (int i = 0; i < 20; ++i) {
    // The zero padding makes every name 17 bytes, 18 with its mark, so twenty of them come to 360.
    entries.push_back("host-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".lumivo.jp");
  }
  // An empty entry is stored as a bare mark and has to survive the round trip as an entry of its
  // own.
  entries.push_back("");
  entries.push_back("サーバ");
  ASSERT_EQ(SaveClientSettings(dir_, entries, "2000"), std::nullopt);

  std::string expected;
  for (int i = 0; i < 20; ++i) {
    expected += entries[i] + "x";
  }
  // The first x is the mark of the empty entry; the six bytes after it are the Japanese entry in
  // code page 932, followed by its own mark.
  expected +=
      "x\x83\x54\x81\x5B\x83\x6F"
      "x";
  EXPECT_EQ(Get(kAddressFileName), expected);
  EXPECT_EQ(Get(kPortFileName), "2000");

  const LoadedClientSettings loaded = LoadClientSettings(dir_);
  EXPECT_TRUE(loaded.addressFileFound);
  EXPECT_EQ(loaded.entries, entries);
  EXPECT_EQ(loaded.port, 2000);

  // A shorter save replaces both files whole.
  ASSERT_EQ(SaveClientSettings(dir_, {"10.0.0.7"}, "80"), std::nullopt);
  EXPECT_EQ(Get(kAddressFileName), "10.0.0.7x");
  EXPECT_EQ(Get(kPortFileName), "80");
  // Saving nothing leaves two empty files, not missing ones: Get returns "" here, where a missing
  // file would give nullopt.
  ASSERT_EQ(SaveClientSettings(dir_, {}, ""), std::nullopt);
  EXPECT_EQ(Get(kAddressFileName), "");
  EXPECT_EQ(Get(kPortFileName), "");
}

TEST_F(SettingsFilesTest, SaveReportsWhatItCannotWrite) {
  Put(kAddressFileName, "keptx");
  Put(kPortFileName, "1940");
  // "😀" has no code page 932 form: nothing is touched.
  auto error = SaveClientSettings(dir_, {"a", "😀"}, "2000");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("😀"), std::string::npos);
  EXPECT_EQ(Get(kAddressFileName), "keptx");
  EXPECT_EQ(Get(kPortFileName), "1940");

  // A folder that does not exist: both files fail, and both are named.
  error = SaveClientSettings(dir_ / "missing", {"a"}, "2000");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("setid.datafile"), std::string::npos);
  EXPECT_NE(error->find("setport.datafile"), std::string::npos);
}

TEST_F(SettingsFilesTest, EraseDeletesBothAndReportsOnlyRealFailures) {
  ASSERT_EQ(SaveClientSettings(dir_, {"a"}, "2000"), std::nullopt);
  EXPECT_EQ(EraseClientSettings(dir_), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / kAddressFileName));
  EXPECT_FALSE(fs::exists(dir_ / kPortFileName));
  EXPECT_FALSE(LoadClientSettings(dir_).addressFileFound);
  // Nothing there to delete is no failure.
  EXPECT_EQ(EraseClientSettings(dir_), std::nullopt);

  // An address "file" that is a folder cannot be deleted; the port file still is.
  fs::create_directory(dir_ / kAddressFileName);
  Put(kPortFileName, "2000");
  auto error = EraseClientSettings(dir_);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("setid.datafile"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / kPortFileName));
}

TEST_F(SettingsFilesTest, DirectoryEndingInSeparatorGivesTwoSeparatorsAndStillWorks) {
  // The separator is added even when the folder already ends in one. The comparison is on strings
  // because path equality can treat repeated separators as one.
  EXPECT_EQ(SettingsPathsIn("/").addressFile.string(), "//setid.datafile");
  EXPECT_EQ(SettingsPathsIn("/").portFile.string(), "//setport.datafile");

  const fs::path withSeparator = dir_.string() + "/";
  EXPECT_EQ(SettingsPathsIn(withSeparator).addressFile.string(), dir_.string() + "//setid.datafile");
  ASSERT_EQ(SaveClientSettings(withSeparator, {"127.0.0.1"}, "2000"), std::nullopt);
  EXPECT_EQ(Get(kAddressFileName), "127.0.0.1x");
  const LoadedClientSettings loaded = LoadClientSettings(withSeparator);
  EXPECT_EQ(loaded.entries, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(loaded.port, 2000);
}

// Only regular files are read, never through a link and never waiting on a
// FIFO; an address file larger than the limit is refused whole with a text
// naming it. Anything refused counts as a missing file.
TEST_F(SettingsFilesTest, ReadsOnlyRegularFilesWithinTheLimit) {
  struct Case {
    const char* label;
    std::function<void()> plant;
    bool found;
    std::size_t entries;
    std::optional<int> port;
    bool tooLarge;
  };
  // Built from 8-byte entries, so a file at the limit holds kAddressFileLimit / 8 of them; 65536
  // bytes, for example, would give 8192.
  const std::string limitBytes = [] {
    std::string bytes;
    while (bytes.size() < kAddressFileLimit) {
      bytes += "1.2.3.4x";
    }
    return bytes;
  }();
  // Fails if the limit stops being a multiple of 8, since the loop would then overshoot and the
  // "exactly at the limit" case would test the wrong size.
  ASSERT_EQ(limitBytes.size(), kAddressFileLimit);
  // The parameter is the target that the new link points to; the link itself takes the settings
  // file's name.
  const auto address = [this](const fs::path& link) { fs::create_symlink(link, dir_ / kAddressFileName); };
  const auto port = [this](const fs::path& link) { fs::create_symlink(link, dir_ / kPortFileName); };
  const std::vector<Case> cases = {
      {"address file exactly at the limit", [&] { Put(kAddressFileName, limitBytes); }, true, kAddressFileLimit / 8,
       std::nullopt, false},
      {"address file one byte over", [&] { Put(kAddressFileName, limitBytes + "1"); }, false, 0, std::nullopt, true},
      {"address file of 20 MiB", [&] { Put(kAddressFileName, std::string(20 << 20, 'x')); }, false, 0, std::nullopt,
       true},
      {"address file a link to a regular file",
       [&] {
         Put("elsewhere", "10.0.0.7x");
         address(dir_ / "elsewhere");
       },
       false, 0, std::nullopt, false},
      {"address file a link to /dev/zero", [&] { address("/dev/zero"); }, false, 0, std::nullopt, false},
      {"address file a FIFO", [&] { ASSERT_EQ(::mkfifo((dir_ / kAddressFileName).c_str(), 0600), 0); }, false, 0,
       std::nullopt, false},
      {"address file a folder", [&] { fs::create_directory(dir_ / kAddressFileName); }, false, 0, std::nullopt, false},
      {"port file a link to a regular file",
       [&] {
         // The port cases need a readable address file, otherwise the port file would be skipped
         // and its refusal left untested.
         Put(kAddressFileName, "ax");
         Put("elsewhere", "2000");
         port(dir_ / "elsewhere");
       },
       true, 1, std::nullopt, false},
      {"port file a link to /dev/zero",
       [&] {
         Put(kAddressFileName, "ax");
         port("/dev/zero");
       },
       true, 1, std::nullopt, false},
      {"port file a FIFO",
       [&] {
         Put(kAddressFileName, "ax");
         ASSERT_EQ(::mkfifo((dir_ / kPortFileName).c_str(), 0600), 0);
       },
       true, 1, std::nullopt, false},
      {"both regular",
       [&] {
         Put(kAddressFileName, "ax");
         Put(kPortFileName, "2000");
       },
       true, 1, 2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // remove_all deletes a link itself and not its target, so the link to /dev/zero is cleared
      // like any other entry.
      fs::remove_all(entry.path());
    }
    // An ASSERT inside plant returns from that lambda alone; the failure is recorded, but the loop
    // carries on with the case.
    c.plant();
    // symlink_status looks at the name itself, so a planted link counts as present even if its
    // target is missing.
    if (!c.found && !fs::exists(fs::symlink_status(dir_ / kPortFileName))) {
      Put(kPortFileName, "2000");  // never looked at without an address file
    }
    const LoadedClientSettings loaded = LoadClientSettings(dir_);
    EXPECT_EQ(loaded.addressFileFound, c.found);
    EXPECT_EQ(loaded.entries.size(), c.entries);
    EXPECT_EQ(loaded.port, c.port);
    EXPECT_FALSE(loaded.portError);
    // Only the size limit produces a text; links, FIFOs and folders are refused silently.
    ASSERT_EQ(loaded.addressError.has_value(), c.tooLarge);
    if (c.tooLarge) {
      EXPECT_NE(loaded.addressError->find((dir_ / kAddressFileName).string()), std::string::npos)
          << *loaded.addressError;
      EXPECT_NE(loaded.addressError->find("64 KiB"), std::string::npos) << *loaded.addressError;
    }
  }
}

// A save removes whatever has the name and creates the file anew, so a link
// planted there is never written through: the file it leads to stays as it
// was, and the settings file becomes a regular file of its own.
TEST_F(SettingsFilesTest, SaveNeverWritesThroughALink) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& name)> plant;
  };
  const fs::path victim = dir_ / "victim";
  // Never created by the test, so if it exists after a save, the save went through the dangling
  // link.
  const fs::path nowhere = dir_ / "nowhere";
  const std::vector<Case> cases = {
      {"symbolic link", [&](const fs::path& name) { fs::create_symlink(victim, name); }},
      {"dangling symbolic link", [&](const fs::path& name) { fs::create_symlink(nowhere, name); }},
      {"hard link", [&](const fs::path& name) { fs::create_hard_link(victim, name); }},
      {"FIFO", [&](const fs::path& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    for (const char* name : {kAddressFileName, kPortFileName}) {
      SCOPED_TRACE(std::string(c.label) + " at " + name);
      for (const auto& entry : fs::directory_iterator(dir_)) {
        fs::remove_all(entry.path());
      }
      // The victim has to exist before plant runs, because a hard link cannot be made to a missing
      // file.
      Put("victim", "victim");
      c.plant(dir_ / name);
      ASSERT_EQ(SaveClientSettings(dir_, {"127.0.0.1"}, "1940"), std::nullopt);
      EXPECT_EQ(Get("victim"), "victim");
      EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
      for (const char* written : {kAddressFileName, kPortFileName}) {
        // Does not follow links; a plain is_regular_file on the path would also accept a link to
        // the victim.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / written)));
        // Catches what the check above cannot: a hard link is a regular file too, but its count
        // would be 2 while it still shares the victim's data.
        EXPECT_EQ(fs::hard_link_count(dir_ / written), 1u);
      }
      EXPECT_EQ(Get(kAddressFileName), "127.0.0.1x");
      EXPECT_EQ(Get(kPortFileName), "1940");
    }
  }
}

}  // namespace
}  // namespace lumivo::client
