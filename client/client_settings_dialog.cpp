/*
 * Builds the client's settings dialog and answers its buttons. An address typed into the first box
 * is checked and appended to the client window's live list, which the dialog reaches through the
 * shared forms and keeps no copy of. Nothing reaches the disk until apply, which checks the port,
 * asks, writes the live list with the port text, and then hands the port to the window. Erasing
 * resets the window first and the settings files after it.
 */
#include "client/client_settings_dialog.h"

#include "client/client_window.h"
#include "client/settings_files.h"
#include "platform/fs/working_directory.h"
#include "platform/text/cp932.h"
#include "platform/ui/conversion.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"

#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <variant>
#include <vector>

namespace lumivo::client {

namespace {

// Takes the length from the string rather than from a terminating zero, so the whole message is
// converted.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TClsetf::TClsetf(const app::Forms& forms) : ui::Form(QStringLiteral("設定"), ui::BorderStyle::Dialog), forms_(forms) {
  QWidget* client = Client();

  // The frame on the right first, so that the buttons standing in it are in front.
  GroupBox3 = ui::Place(new ui::GroupBox(client), 184, 0, 105, 169);
  // The position counts from the corner of the frame: 184 + 16 = 200, the left edge that the three
  // buttons placed on the client area below also have.
  BitBtn6 = ui::Place(new QPushButton(QStringLiteral("設定"), GroupBox3), 16, 8, 81, 25);

  GroupBox1 = ui::Place(new ui::GroupBox(client, QStringLiteral("サーバ")), 0, 0, 185, 97);
  Label1 = new ui::Label(QStringLiteral("サーバIP"), GroupBox1, 8, 16);
  Edit1 = ui::Place(new QLineEdit(GroupBox1), 8, 32, 121, 20);
  BitBtn2 = ui::Place(new QPushButton(QStringLiteral("リストに追加"), GroupBox1), 8, 64, 75, 25);

  GroupBox2 = ui::Place(new ui::GroupBox(client, QStringLiteral("ホスト")), 0, 96, 185, 73);
  Label2 = new ui::Label(QStringLiteral("接続ポート"), GroupBox2, 8, 16);
  Edit2 = ui::Place(new QLineEdit(QString::number(kDesignPort), GroupBox2), 8, 32, 121, 20);

  BitBtn3 = ui::Place(new QPushButton(QStringLiteral("クリア"), client), 200, 40, 81, 25);
  BitBtn5 = ui::Place(new QPushButton(ui::Icon(ui::Picture::Close), QStringLiteral("閉じる"), client), 200, 72, 81, 25);
  BitBtn4 =
      ui::Place(new QPushButton(ui::Icon(ui::Picture::Erase), QStringLiteral("設定消去"), client), 200, 136, 81, 25);
  for (QPushButton* button : {BitBtn4, BitBtn5}) {
    button->setIconSize(QSize(16, 16));
  }

  // The dialog's designed tab order: the address frame, クリア, the port
  // frame, 設定消去, 閉じる, then the frame of 設定.
  ui::SetTabOrder({Edit1, BitBtn2, BitBtn3, Edit2, BitBtn4, BitBtn5, BitBtn6});
  SetFirstControl(Edit1);
  // Escape takes the same path as the close button, so the address box is emptied either way.
  SetEscapeAction([this] { BitBtn5Click(); });

  ui::OnSignal(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  ui::OnSignal(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  ui::OnSignal(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  ui::OnSignal(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
  ui::OnSignal(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });

  // Both pairs of limits are equal, which keeps the dialog at one fixed size.
  SetSizeLimits(296, 201, 296, 201);
  SetClientSize(288, 167);
  SetDesignedPlace(340, 185);
}

void TClsetf::FormCreate() {
  ui::SetHint(BitBtn3, QStringLiteral("テキストエディットの文字をクリアする。"));
  ui::SetHint(BitBtn4, QStringLiteral("※※※※※※※※※※※注意※※※※※※※※※※※\n\n"
                                      "今まで設定してきた、サーバIPアドレスリストと、\n"
                                      "接続ポートの設定をすべて消去する。"));
  ui::SetHint(BitBtn5, QStringLiteral("「設定」のウィンドウを閉じる。"));
  ui::SetHint(BitBtn6, QStringLiteral("今現在のサーバIPアドレスリストと、\n"
                                      "接続ポートの設定を保存する。\n"
                                      "保存すると次から起動するたびに\n"
                                      "その設定が維持できる♪"));
}

// Returns the message to show, or nothing when the address can be stored.
std::optional<QString> TClsetf::UnstorableAddress(const QString& address) {
  const std::optional<std::string> bytes = text::ToCp932(address.toStdString());
  if (!bytes) {
    return QStringLiteral(
               "サーバIP「%1」はリストに追加できません。\n"
               "Shift-JIS で書けない文字が含まれているため、保存できません。")
        .arg(address);
  }
  // The search runs over the encoded bytes, not the characters, so the second byte of a two-byte
  // character counts too: "ベ" is 0x83 0x78, and 0x78 is "x". A plain name such as "proxy" is
  // refused as well.
  if (bytes->find('x') != std::string::npos) {
    return QStringLiteral(
               "サーバIP「%1」はリストに追加できません。\n"
               "文字「x」や、Shift-JIS で「x」と同じバイトを含む文字は、"
               "保存ファイルの区切りと重なり、次の起動でサーバIPが分かれてしまいます。")
        .arg(address);
  }
  return std::nullopt;
}

void TClsetf::BitBtn2Click() {
  const QString address = Edit1->text();
  if (address.isEmpty()) {
    ui::ShowMessage(QStringLiteral("サーバIPが入力されていません。"));
    return;
  }
  TClient1* window = forms_.Client1;
  // Exact comparison: letter case and blanks count.
  if (window->Addresses().contains(address, Qt::CaseSensitive)) {
    ui::ShowMessage(QStringLiteral("そのIPはすてにリストにあります"));
    return;
  }
  // This must come before the append, because BitBtn6Click writes the live list without checking
  // its entries again.
  if (const std::optional<QString> reason = UnstorableAddress(address)) {
    ui::ShowMessage(*reason);
    return;
  }
  // The address box keeps its text, so a second click with the same text ends at the duplicate
  // message.
  window->AppendAddress(address);
  ui::ShowMessage(QStringLiteral("サーバIPに") + address + QStringLiteral("を追加しました。"));
}

void TClsetf::BitBtn3Click() {
  Edit1->clear();
  Edit2->clear();
}

void TClsetf::BitBtn4Click() {
  if (!ui::Confirm(QStringLiteral("本当に今までの設定を消去していいですか？"))) {
    return;
  }
  TClient1* window = forms_.Client1;
  // The live list and port are reset before the files are touched, so they stay reset even when
  // erasing the files fails.
  window->ClearAddresses();
  window->SetPort(kDesignPort);
  Edit1->clear();
  Edit2->clear();
  if (const std::optional<std::string> error = EraseClientSettings(fs::WorkingDirectory())) {
    ui::ShowMessage(QStringLiteral("設定ファイルを消去できませんでした。\n") + FromUtf8(*error));
    return;
  }
  ui::ShowMessage(QStringLiteral("今までの設定を消去しました。"));
}

// Only the address box is emptied; a port typed but not applied is still there when this same
// dialog object is shown again.
void TClsetf::BitBtn5Click() {
  Edit1->clear();
  close();
}

QString TClsetf::ApplyQuestion(const QString& address, const QString& port) {
  QString question;
  if (!address.isEmpty()) {
    question += QStringLiteral("サーバIP：") + address + QStringLiteral("をリストに追加。");
  }
  question += QStringLiteral("　\n接続ポート：") + port + QStringLiteral("\n\n以上の内容でいいですか？");
  return question;
}

void TClsetf::BitBtn6Click() {
  if (Edit2->text().isEmpty()) {
    ui::ShowMessage(QStringLiteral("接続ポートを入力してください。"));
    return;
  }
  // A port the client cannot use is refused here, not at the next start.
  const std::variant<std::uint16_t, QString> port = ui::PortFromText(Edit2->text());
  // Returning here whenever the variant holds a message is what lets the std::get of the number
  // further down succeed.
  if (const auto* problem = std::get_if<QString>(&port)) {
    ui::ShowMessage(*problem);
    return;
  }
  if (!ui::Confirm(ApplyQuestion(Edit1->text(), Edit2->text()))) {
    return;
  }
  std::vector<std::string> entries;
  for (const QString& entry : forms_.Client1->Addresses()) {
    entries.push_back(entry.toStdString());
  }
  // The port is saved as the text typed, while the window gets the parsed number. A failed save
  // returns before SetPort, so the running client keeps its previous port.
  if (const std::optional<std::string> error =
          SaveClientSettings(fs::WorkingDirectory(), entries, Edit2->text().toStdString())) {
    ui::ShowMessage(QStringLiteral("設定を保存できませんでした。\n") + FromUtf8(*error));
    return;
  }
  // What was saved is what the client uses from its next fetch on.
  forms_.Client1->SetPort(std::get<std::uint16_t>(port));
  ui::ShowMessage(QStringLiteral("設定しました。"));
}

}  // namespace lumivo::client
