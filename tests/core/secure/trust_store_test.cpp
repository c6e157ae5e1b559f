#include "core/secure/trust_store.h"

#include "core/platform/fs/private_files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumivo::secure {
namespace {

Fingerprint Filled(std::uint8_t value) {
  Fingerprint::Bytes bytes{};
  bytes.fill(value);
  return Fingerprint(bytes);
}

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A list file as the user would keep it: the owner's alone.
void Put(const std::filesystem::path& path, const std::string& text) { fs::WritePrivateFile(path, text, true); }

TEST(TrustStoreTest, PinsPerHostAndPort) {
  testing::ScratchFolder folder;
  // The folder is made at first need.
  TrustStore store(folder.Path() / "config" / kTrustedServersFileName);
  EXPECT_FALSE(store.Find("127.0.0.1", 5555));

  store.Remember("127.0.0.1", 5555, Filled(1));
  store.Remember("Server.Example", 5555, Filled(2));
  store.Remember("127.0.0.1", 6666, Filled(3));
  EXPECT_EQ(store.Find("127.0.0.1", 5555), Filled(1));
  EXPECT_EQ(store.Find("server.example", 5555), Filled(2));  // names without case
  EXPECT_EQ(store.Find("127.0.0.1", 6666), Filled(3));
  EXPECT_FALSE(store.Find("127.0.0.2", 5555));

  // A new pin takes the old one's place; a forgotten one is gone, the rest stay.
  store.Remember("127.0.0.1", 5555, Filled(4));
  EXPECT_EQ(store.Find("127.0.0.1", 5555), Filled(4));
  EXPECT_TRUE(store.Forget("SERVER.example", 5555));
  EXPECT_FALSE(store.Forget("server.example", 5555));
  EXPECT_FALSE(store.Find("server.example", 5555));
  EXPECT_EQ(store.Find("127.0.0.1", 6666), Filled(3));
  EXPECT_EQ(Contents(store.File()),
            "127.0.0.1 6666 " + Filled(3).Text() + "\n127.0.0.1 5555 " + Filled(4).Text() + "\n");
}

TEST(TrustStoreTest, KeepsLinesItDoesNotOwn) {
  testing::ScratchFolder folder;
  TrustStore store(folder.Path() / kTrustedServersFileName);
  const std::string other = "# the office's server\nnot an entry\r\n\n";
  Put(store.File(), other + "host 1 " + Filled(5).Text() + "\n");
  EXPECT_EQ(store.Find("host", 1), Filled(5));
  store.Remember("host", 1, Filled(6));
  EXPECT_EQ(Contents(store.File()), "# the office's server\nnot an entry\n\nhost 1 " + Filled(6).Text() + "\n");
}

TEST(TrustStoreTest, ListsItsEntriesInTheFilesOrderWithoutTheOtherLines) {
  testing::ScratchFolder folder;
  TrustStore store(folder.Path() / kTrustedServersFileName);
  EXPECT_TRUE(store.Entries().empty());  // no file yet
  Put(store.File(), "# a comment\nHost.Example 7 " + Filled(1).Text() + "\nhost 0 " + Filled(2).Text() +
                        "\n127.0.0.1 1940 " + Filled(3).Text() + "\n");
  const std::vector<TrustStore::Entry> entries = store.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].host, "host.example");
  EXPECT_EQ(entries[0].port, 7);
  EXPECT_EQ(entries[0].fingerprint, Filled(1));
  EXPECT_EQ(entries[1].host, "127.0.0.1");
  EXPECT_EQ(entries[1].port, 1940);
  EXPECT_EQ(entries[1].fingerprint, Filled(3));
}

TEST(AllowListTest, ReadsFingerprintsWithCommentsAndBlankLines) {
  testing::ScratchFolder folder;
  const auto file = folder.Path() / kAllowedClientsFileName;
  std::string spaced = Filled(7).Text();
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  Put(file, "# laptops\n" + Filled(1).Text() + "   # Aiko's\n\n  " + spaced + "\r\n");
  AllowList list;
  list.AddFile(file);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_TRUE(list.Contains(Filled(1)));
  EXPECT_TRUE(list.Contains(Filled(7)));
  EXPECT_FALSE(list.Contains(Filled(2)));

  // Written back and read again: the same list.
  const auto copy = folder.Path() / "copy";
  list.WriteFile(copy);
  AllowList again;
  again.AddFile(copy);
  EXPECT_EQ(again.Fingerprints(), list.Fingerprints());
}

TEST(AllowListTest, RefusesAFileItCannotUseWhole) {
  testing::ScratchFolder folder;
  const auto file = folder.Path() / kAllowedClientsFileName;
  AllowList list;
  try {
    list.AddFile(file);
    ADD_FAILURE() << "a missing file was read";
  } catch (const ListFileError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos) << error.what();
  }
  list.AddFile(file, true);
  EXPECT_TRUE(list.Empty());

  Put(file, Filled(1).Text() + "\n" + Filled(2).Text() + "\nAAAA-BBBB\n");
  try {
    list.AddFile(file);
    ADD_FAILURE() << "a malformed line was read";
  } catch (const ListFileError& error) {
    EXPECT_NE(std::string(error.what()).find("line 3: not a fingerprint"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(list.Empty()) << "nothing of a refused file is taken";
}

}  // namespace
}  // namespace lumivo::secure
