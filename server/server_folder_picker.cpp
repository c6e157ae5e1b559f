/*
 * Lets the user walk the drives and folders and hands the chosen folder to the settings dialog.
 * The drive box steers the folder list, OK reads the list and writes the other dialog's Edit1, and
 * any other way of closing changes nothing.
 */
#include "server/server_folder_picker.h"

#include "platform/ui/file_controls.h"
#include "platform/ui/guard.h"
#include "platform/ui/pictures.h"
#include "server/server_settings_dialog.h"

#include <QLineEdit>
#include <QPushButton>

namespace lumivo::server {

TSersavef::TSersavef(const app::Forms& forms)
    : ui::Form(QStringLiteral("Sersavef"), ui::BorderStyle::Sizeable), forms_(forms) {
  SetClientSize(386, 298);
  SetDesignedPlace(440, 351);
  QWidget* client = Client();

  GroupBox1 = ui::Place(new ui::GroupBox(client), 0, 0, 385, 41);
  GroupBox2 = ui::Place(new ui::GroupBox(client), 0, 40, 385, 257);
  DirectoryListBox1 = ui::Place(new ui::DirectoryListBox(GroupBox2), 0, 8, 377, 241);
  DirectoryListBox1->SetItemHeight(16);
  DriveComboBox1 = ui::Place(new ui::DriveComboBox(GroupBox1), 8, 8, 145, 18);
  DriveComboBox1->SetDirList(DirectoryListBox1);
  BitBtn1 = ui::Place(new QPushButton(ui::Icon(ui::Picture::Ok), QStringLiteral("OK"), GroupBox1), 304, 8, 75, 25);
  BitBtn1->setIconSize(QSize(16, 16));

  ui::SetTabOrder({DriveComboBox1, BitBtn1, DirectoryListBox1});
  SetFirstControl(DriveComboBox1);
  // Like the close box: the folder box stays as it was.
  SetEscapeAction([this] { close(); });

  ui::OnSignal(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TSersavef::BitBtn1Click() {
  QString folder = DirectoryListBox1->Directory();
  // The settings dialog refuses a folder without the final "/". "/srv/in" becomes "/srv/in/",
  // while the root "/" already ends in one and is kept.
  if (!folder.endsWith(QLatin1Char('/'))) {
    folder += QLatin1Char('/');
  }
  // Looked up at the click, since start-up builds the settings dialog after this window. Setting
  // the text also fires its textChanged, so the new folder is permitted from here on, without the
  // dialog's apply button.
  forms_.Sersetf->Edit1->setText(folder);
  close();
}

}  // namespace lumivo::server
