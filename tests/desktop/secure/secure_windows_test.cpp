// Secure connections between the real windows: the server window listening on
// 127.0.0.1 with its identity, the client window fetching from it, both with
// the configuration folder of the test (one folder, so one identity for both).
// The folder's path is used as the programs read it (not through UiPath), as
// the core's tests of the lists do.
#include "core/secure/identity.h"
#include "core/secure/trust_store.h"
#include "desktop/client/trusted_servers_dialog.h"
#include "desktop/server/secure_settings_dialog.h"
#include "desktop/server/server_window.h"
#include "support/wait.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <variant>

#include "client_windows_fixture.h"

namespace lumivo::client::testing {
namespace {

using lumivo::testing::ScratchFolder;
using lumivo::testing::WaitUntil;
using server::SecureSettingsDialog;
using server::TServer1;
using ::testing::HasSubstr;
using ui::BoxKind;
using ui::ScriptedBoxes;

// Points the configuration folder at a scratch folder while it exists.
class ScratchConfigFolder {
 public:
#if defined(_WIN32)
  static constexpr char kVariable[] = "APPDATA";
  static constexpr char kFolder[] = "Lumivo";
#else
  static constexpr char kVariable[] = "XDG_CONFIG_HOME";
  static constexpr char kFolder[] = "lumivo";
#endif
  ScratchConfigFolder() {
    if (const char* old = std::getenv(kVariable)) old_ = old;
    Set(root_.Path().string().c_str());
  }
  ~ScratchConfigFolder() { Set(old_ ? old_->c_str() : nullptr); }
  stdfs::path Folder() const { return root_.Path() / kFolder; }
  secure::Fingerprint Own() const { return secure::Identity::LoadOrCreate(Folder()).fingerprint(); }
  std::vector<secure::TrustStore::Entry> Trusted() const {
    return secure::TrustStore(Folder() / secure::kTrustedServersFileName).Entries();
  }

 private:
  // Sets the variable, or with nullptr removes it.
  static void Set(const char* value) {
#if defined(_WIN32)
    ::_putenv_s(kVariable, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      ::setenv(kVariable, value, 1);
    } else {
      ::unsetenv(kVariable);
    }
#endif
  }

  ScratchFolder root_{"lumivo-config"};
  std::optional<std::string> old_;
};

class SecureWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = scratch_.Make("served").string() + "/";
    saved_ = scratch_.Make("saved");
    WriteFile(served_ + "a.bin", bytes_);
    server_.FormCreate();
    server_.PermittedFolderView().Set(served_);
    server_.FolderChosen(served_);
    server_.SetBindingAddress("127.0.0.1");
    server_.SetBindingPort(protocol::Port::AnyFree());
    windows_.Create();
    TClient1& client = windows_.Client();
    client.Edit1->SetText(saved_.string() + "/");
    client.Edit2->SetText(std::string("a.bin"));
    client.Edit4->SetText(served_);
    client.Show();
  }
  // Starts listening (its box answered) and points the client at the port.
  void StartServer() {
    ScriptedBoxes boxes;
    server_.BitBtn1->Click();
    ASSERT_TRUE(server_.IdTCPServer1().IsListening()) << ::testing::PrintToString(boxes.Texts());
    windows_.Client().SetPort(protocol::Port::FromSocket(server_.IdTCPServer1().Port()));
  }

  // A fetch from the client window, its boxes answered in turn.
  std::vector<ui::ShownBox> Fetch(std::vector<bool> answers = {}) {
    ScriptedBoxes boxes;
    for (bool answer : answers) boxes.AnswerNext(answer);
    windows_.Client().BitBtn1->Click();
    // The server's lines of the connection come on the UI thread.
    server_.RunPostedCalls();
    return boxes.Shown();
  }

  std::vector<std::string> ServerLog() const { return server_.Memo1->Lines(); }

  ScratchConfigFolder config_;
  ScratchWorkingDirectory scratch_;
  std::string served_;
  stdfs::path saved_;
  const std::string bytes_ = SampleBytes(300'000);
  TServer1 server_{[] {}};
  ClientWindows windows_;
};

TEST_F(SecureWindows, AnUnknownServerIsTrustedOnlyWhenTheUserSaysSoAndThenWithoutAsking) {
  StartServer();
  TClient1& client = windows_.Client();
  client.N9->Click();
  ASSERT_TRUE(client.SecureChosen());
  EXPECT_FALSE(client.CheckBox1->Enabled()) << "the RSA box has no say in a secure fetch";
  const std::string fingerprint = config_.Own().Text();

  // "No": nothing written, nothing trusted, no request served.
  std::vector<ui::ShownBox> shown = Fetch({false});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, BoxKind::Confirmation);
  EXPECT_THAT(shown[0].text, HasSubstr("このサーバーはまだ信頼されていません。"));
  EXPECT_THAT(shown[0].text, HasSubstr("指紋: " + fingerprint));
  EXPECT_TRUE(stdfs::is_empty(saved_));
  EXPECT_TRUE(config_.Trusted().empty());
  EXPECT_TRUE(Containing(ServerLog(), "The demand was received").empty());

  // "Yes": the same question, then the fetch, and the key is pinned.
  shown = Fetch({true});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0].text, HasSubstr(fingerprint));
  EXPECT_EQ(ReadFile(saved_ / "a.bin"), bytes_);
  const auto trusted = config_.Trusted();
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0].fingerprint.Text(), fingerprint);
  EXPECT_TRUE(Has(LogLines(client), "Success"));
  // The server's log names the secure connection and the client's key.
  EXPECT_EQ(Containing(ServerLog(), "Secure connection with 127.0.0.1, client fingerprint " + fingerprint).size(), 1u)
      << ::testing::PrintToString(ServerLog());

  // Trusted now: no question.
  stdfs::remove(saved_ / "a.bin");
  EXPECT_TRUE(Fetch().empty());
  EXPECT_EQ(ReadFile(saved_ / "a.bin"), bytes_);
}

TEST_F(SecureWindows, AChangedServerKeyIsRefusedWithBothFingerprintsUntilItsEntryIsRemoved) {
  StartServer();
  TClient1& client = windows_.Client();
  client.N9->Click();
  const secure::Fingerprint other = secure::Identity::Generate().fingerprint();
  const std::uint16_t port = client.Port().Number();
  secure::TrustStore(config_.Folder() / secure::kTrustedServersFileName).Remember("127.0.0.1", port, other);

  std::vector<ui::ShownBox> shown = Fetch();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, BoxKind::Error);
  EXPECT_THAT(shown[0].text, HasSubstr(other.Text()));
  EXPECT_THAT(shown[0].text, HasSubstr(config_.Own().Text()));
  EXPECT_TRUE(stdfs::is_empty(saved_));

  // The dialog's removal makes the server unknown again.
  TrustedServersDialog dialog(config_.Folder() / secure::kTrustedServersFileName);
  dialog.Reload();
  ASSERT_EQ(dialog.Shown().size(), 1u);
  EXPECT_THAT(dialog.Shown()[0], HasSubstr(other.Text()));
  {
    ScriptedBoxes boxes;
    dialog.RemoveButton->Click();
  }
  EXPECT_TRUE(dialog.Shown().empty());
  EXPECT_TRUE(config_.Trusted().empty());
  shown = Fetch({true});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, BoxKind::Confirmation);
  EXPECT_EQ(ReadFile(saved_ / "a.bin"), bytes_);
}

TEST_F(SecureWindows, TheTrustedServersDialogAddsOnlyWhatItCanRead) {
  TrustedServersDialog dialog(config_.Folder() / secure::kTrustedServersFileName);
  dialog.Reload();
  const std::string good = secure::Identity::Generate().fingerprint().Text();
  struct Case {
    const char* label;
    std::string host, port, fingerprint;
    std::string box;  // part of the box's text; empty: added
  };
  const std::vector<Case> cases = {
      {"malformed fingerprint", "example.test", "50001", "ABCD-EFGH", "「ABCD-EFGH」は指紋ではありません。"},
      {"one letter short", "example.test", "50001", good.substr(0, good.size() - 1), "は指紋ではありません。"},
      {"no host", "", "50001", good, "サーバIPが指定されていません。"},
      {"port out of range", "example.test", "0", good, std::get<std::string>(protocol::PortFromText("0"))},
      {"added, typed in lower case", "Example.Test", "50001", "  " + good + " ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedBoxes boxes;
    dialog.HostEdit->SetText(c.host);
    dialog.PortEdit->SetText(c.port);
    dialog.FingerprintEdit->SetText(c.fingerprint);
    dialog.AddButton->Click();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.Shown().empty()) << ::testing::PrintToString(boxes.Texts());
    } else {
      ASSERT_EQ(boxes.Shown().size(), 1u);
      EXPECT_THAT(boxes.Shown()[0].text, HasSubstr(c.box));
    }
  }
  EXPECT_EQ(dialog.Shown(), std::vector<std::string>{"example.test:50001  " + good});
  const auto trusted = config_.Trusted();
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0].fingerprint.Text(), good);
}

TEST_F(SecureWindows, TheAllowListRefusesAnUnknownClientAndAdmitsOneAddedToIt) {
  SecureSettingsDialog dialog(server_, config_.Folder());
  dialog.Reload();
  // The window's own fingerprint, for clients to compare.
  EXPECT_EQ(dialog.FingerprintLabel->Caption(), config_.Own().Text());
  {
    ScriptedBoxes boxes;
    dialog.FingerprintEdit->SetText("not a fingerprint");
    dialog.AddButton->Click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
    EXPECT_THAT(boxes.Shown()[0].text, HasSubstr("は指紋ではありません。"));
    dialog.FingerprintEdit->SetText(secure::Identity::Generate().fingerprint().Text());
    dialog.AddButton->Click();
    EXPECT_EQ(boxes.Shown().size(), 1u);
  }
  ASSERT_EQ(dialog.ComboBox1->Items().size(), 1u);

  StartServer();
  TClient1& client = windows_.Client();
  client.N9->Click();
  // This client (the test's one identity) is not on the list.
  const std::vector<ui::ShownBox> shown = Fetch({true});
  ASSERT_TRUE(shown.size() == 1u || shown.size() == 2u);
  EXPECT_EQ(shown[0].kind, BoxKind::Confirmation);
  // How the client tells the refusal depends on when it arrives: within the
  // handshake it is logged as one; after it (TLS 1.3 checks the client last)
  // the client sees a reset (the error box) or a connection closed after its
  // request. Whichever, nothing is fetched.
  if (shown.size() == 2u) {
    EXPECT_EQ(shown[1].kind, BoxKind::Error);
  }
  EXPECT_FALSE(Has(LogLines(client), "Success"));
  EXPECT_TRUE(stdfs::is_empty(saved_));
  // The client may see the reset before the server's thread has logged why.
  const std::string refusal = "was refused: the client's fingerprint " + config_.Own().Text();
  EXPECT_TRUE(WaitUntil([&] {
    server_.RunPostedCalls();
    return !Containing(ServerLog(), refusal).empty();
  })) << ::testing::PrintToString(ServerLog());
  EXPECT_EQ(Containing(ServerLog(), refusal).size(), 1u) << ::testing::PrintToString(ServerLog());

  // On the list, from the next start.
  {
    ScriptedBoxes boxes;
    dialog.FingerprintEdit->SetText(config_.Own().Text());
    dialog.AddButton->Click();
    EXPECT_TRUE(boxes.Shown().empty()) << ::testing::PrintToString(boxes.Texts());
    server_.BitBtn2->Click();
  }
  EXPECT_EQ(dialog.ComboBox1->Items().size(), 2u);
  StartServer();
  EXPECT_TRUE(
      Has(ServerLog(), "Secure connections, server fingerprint " + config_.Own().Text() + ", allowed clients: 2."))
      << ::testing::PrintToString(ServerLog());
  // Whether the refused fetch pinned the server depends on when the refusal
  // arrived; either way the fetch now ends well.
  for (const ui::ShownBox& box : Fetch({true})) {
    EXPECT_EQ(box.kind, BoxKind::Confirmation) << box.text;
  }
  EXPECT_EQ(ReadFile(saved_ / "a.bin"), bytes_);
}

TEST_F(SecureWindows, SecureOnlyRefusesPlainFetchesAndSaysSoInTheLog) {
  SecureSettingsDialog dialog(server_, config_.Folder());
  dialog.Reload();
  dialog.SecureOnlyBox->Click();
  EXPECT_TRUE(server_.SecureOnly());
  StartServer();
  EXPECT_TRUE(Has(ServerLog(),
                  "Secure connections only, server fingerprint " + config_.Own().Text() + ", every client admitted."))
      << ::testing::PrintToString(ServerLog());

  TClient1& client = windows_.Client();
  client.ToolButton3->Click();  // plain, without the key pair
  Fetch();
  EXPECT_TRUE(stdfs::is_empty(saved_));
  EXPECT_EQ(Containing(ServerLog(), "A connection from 127.0.0.1 was refused: it is not secure.").size(), 1u)
      << ::testing::PrintToString(ServerLog());
}

TEST_F(SecureWindows, AnUnusableIdentityIsShownAndOnlySecureOnlyStopsTheStart) {
#if defined(_WIN32)
  GTEST_SKIP() << "an identity file others may read is made with POSIX modes";
#endif
  config_.Own();
  stdfs::permissions(config_.Folder() / secure::kIdentityFileName, stdfs::perms::others_read, stdfs::perm_options::add);
  SecureSettingsDialog dialog(server_, config_.Folder());
  dialog.Reload();
  EXPECT_THAT(dialog.FingerprintLabel->Caption(), HasSubstr("（使えません）"));
  EXPECT_THAT(dialog.FingerprintLabel->Caption(), HasSubstr("chmod 600"));

  // Secure only: nothing listens, and the box says why.
  server_.SetSecureOnly(true);
  {
    ScriptedBoxes boxes;
    server_.BitBtn1->Click();
    EXPECT_FALSE(server_.IdTCPServer1().IsListening());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, BoxKind::Error);
    EXPECT_THAT(boxes.Shown()[0].text, HasSubstr("リスニング状態を開始できません。"));
  }
  // Otherwise the plain protocol is served, and the log says why it alone.
  server_.SetSecureOnly(false);
  StartServer();
  EXPECT_EQ(Containing(ServerLog(), "Secure connections are off: ").size(), 1u);
  windows_.Client().ToolButton3->Click();
  EXPECT_TRUE(Fetch().empty());
  EXPECT_EQ(ReadFile(saved_ / "a.bin"), bytes_);
}

}  // namespace
}  // namespace lumivo::client::testing
