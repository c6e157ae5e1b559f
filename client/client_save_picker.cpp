#include "client/client_save_picker.h"

#include "client/client_window.h"
#include "platform/ui/file_controls.h"
#include "platform/ui/guard.h"
#include "platform/ui/pictures.h"

#include <QLineEdit>
#include <QPushButton>

namespace lumivo::client {

TClsavef::TClsavef(const app::Forms& forms)
    : ui::Form(QStringLiteral("保存場所の指定"), ui::BorderStyle::Dialog), forms_(forms) {
  QWidget* client = Client();

  GroupBox1 = ui::Place(new ui::GroupBox(client), 0, 0, 385, 41);
  BitBtn1 = ui::Place(new QPushButton(ui::Icon(ui::Picture::Ok), QStringLiteral("OK"), GroupBox1), 304, 8, 75, 25);
  BitBtn1->setIconSize(QSize(16, 16));
  GroupBox2 = ui::Place(new ui::GroupBox(client), 0, 40, 385, 257);
  // The list and the drive box stand on the window itself, in front of the frames.
  DirectoryListBox1 = ui::Place(new ui::DirectoryListBox(client), 0, 48, 377, 241);
  DirectoryListBox1->SetItemHeight(16);
  DriveComboBox1 = ui::Place(new ui::DriveComboBox(client), 8, 8, 145, 18);
  DriveComboBox1->SetDirList(DirectoryListBox1);

  ui::SetTabOrder({DriveComboBox1, BitBtn1, DirectoryListBox1});
  SetFirstControl(DriveComboBox1);
  // Like the close box: the save folder stays as it was.
  SetEscapeAction([this] { close(); });
  ui::OnSignal(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  SetSizeLimits(395, 333, 395, 333);
  SetClientSize(387, 299);
  SetDesignedPlace(323, 438);
}

void TClsavef::BitBtn1Click() {
  QString folder = DirectoryListBox1->Directory();
  // The root already ends with the separator and is taken unchanged.
  if (!folder.endsWith(QLatin1Char('/'))) {
    folder += QLatin1Char('/');
  }
  forms_.Client1->Edit1->setText(folder);
  close();
}

}  // namespace lumivo::client
