/*
 * Edits the folder the server may receive into and the port it listens on, which take effect in
 * different ways. Text in the folder box goes straight to the server window's PermittedFolder on
 * each change, whether typed, cleared or set by the folder picker. The port stays mere text until
 * the apply button has checked both boxes and the user has confirmed. The server window must exist
 * before this dialog is built, because the constructor already uses it.
 */
#include "server/server_settings_dialog.h"

#include "platform/ui/conversion.h"
#include "platform/ui/guard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/pictures.h"
#include "protocol/request.h"
#include "server/permitted_folder.h"
#include "server/server_folder_picker.h"
#include "server/server_window.h"

#include <QLineEdit>
#include <QPushButton>

#include <variant>

namespace lumivo::server {

TSersetf::TSersetf(const app::Forms& forms) : ui::Form(QStringLiteral("設定"), ui::BorderStyle::Dialog), forms_(forms) {
  // Both pairs of limits are the same, which fixes the window's size.
  SetSizeLimits(439, 161, 439, 161);
  SetClientSize(431, 127);
  SetDesignedPlace(210, 332);
  QWidget* client = Client();

  GroupBox1 = ui::Place(new ui::GroupBox(client), 0, 0, 329, 129);
  Label1 = new ui::Label(QStringLiteral("受信許可フォルダ"), GroupBox1, 8, 24);
  Edit1 = ui::Place(new QLineEdit(QString::fromUtf8(kInitialPermittedFolder), GroupBox1), 8, 48, 233, 20);
  BitBtn4 =
      ui::Place(new QPushButton(ui::Icon(ui::Picture::Browse), QStringLiteral("参照"), GroupBox1), 248, 48, 75, 25);
  Label2 = new ui::Label(QStringLiteral("通信ポート"), GroupBox1, 8, 80);
  Edit2 = ui::Place(new QLineEdit(QString::number(protocol::kDefaultPort), GroupBox1), 8, 96, 121, 20);

  GroupBox2 = ui::Place(new ui::GroupBox(client), 328, 0, 105, 129);
  BitBtn5 = ui::Place(new QPushButton(QStringLiteral("設定"), GroupBox2), 14, 16, 75, 25);
  BitBtn2 = ui::Place(new QPushButton(QStringLiteral("クリア"), GroupBox2), 16, 56, 75, 25);
  BitBtn3 =
      ui::Place(new QPushButton(ui::Icon(ui::Picture::Close), QStringLiteral("閉じる"), GroupBox2), 14, 96, 75, 25);

  // The folder box is the permitted folder: every change is in force for the
  // next request, whether or not it is applied.
  PermittedFolder& permitted = forms_.Server1->PermittedFolderView();
  // The box got its first text before the connection below exists, so that value is passed on by
  // hand.
  permitted.Set(Edit1->text().toStdString());
  connect(Edit1, &QLineEdit::textChanged, this,
          [&permitted](const QString& text) { permitted.Set(text.toStdString()); });

  ui::SetTabOrder({Edit1, BitBtn4, Edit2, BitBtn5, BitBtn2, BitBtn3});
  SetFirstControl(Edit1);
  SetEscapeAction([this] { BitBtn3Click(); });

  ui::OnSignal(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  ui::OnSignal(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  ui::OnSignal(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
  ui::OnSignal(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
}

// Runs the checks one by one and stops at the first that fails, after showing its message; the
// port is then unchanged. The folder is checked here too, but its text has been in force since it
// was entered, even if it fails.
void TSersetf::BitBtn5Click() {
  const QString folder = Edit1->text();
  const QString port = Edit2->text();
  if (folder.isEmpty()) {
    ui::ShowMessage(QStringLiteral("保存したいディレクトリを選択したください"));
    return;
  }
  if (port.isEmpty()) {
    ui::ShowMessage(QStringLiteral("ポートを設定してください"));
    return;
  }
  // "/" is the separator here. No double-byte character of code page 932 ends
  // in its byte, so looking at the last character is looking at the last byte.
  if (!folder.endsWith(QLatin1Char('/'))) {
    // "/srv/in" ends up here, "/srv/in/" goes on.
    ui::ShowMessage(QStringLiteral("ディレクトリの欄で最後に半角で/を付け加えてください。"));
    return;
  }
  // A port that listening could not use is refused before anything is asked.
  const std::variant<std::uint16_t, QString> portNumber = ui::PortFromText(port);
  if (const auto* problem = std::get_if<QString>(&portNumber)) {
    ui::ShowMessage(*problem);
    return;
  }
  const QString question = QStringLiteral("受信許可フォルダ：") + folder + QStringLiteral("　\n") +
                           QStringLiteral("通信ポート：") + port + QStringLiteral("\n\n") +
                           QStringLiteral("以上の内容でいいですか？");
  // Declining keeps the old port but does not bring back an earlier folder.
  if (!ui::Confirm(question)) {
    return;
  }
  // The text alternative has returned above, so the number is present. It is only stored: a
  // listening already running keeps its port until it is started again.
  forms_.Server1->SetBindingPort(std::get<std::uint16_t>(portNumber));
  ui::ShowMessage(QStringLiteral("設定しました。"));
}

void TSersetf::BitBtn2Click() {
  // Emptying the box fires textChanged, so the permitted folder becomes the empty text at once,
  // not at the next apply.
  Edit1->setText(QString());
  Edit2->setText(QString());
}

void TSersetf::BitBtn3Click() { close(); }

// The picker writes into Edit1 itself, so nothing is read back when it closes.
void TSersetf::BitBtn4Click() { forms_.Sersavef->ShowModal(); }

}  // namespace lumivo::server
