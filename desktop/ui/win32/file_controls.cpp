// The drive box as a drop-down list of the logical drives, and the folder list
// as an owner-drawn list box (each folder indented by its depth, with its picture).
#include "desktop/ui/file_controls.h"

#include "core/platform/fs/folders.h"
#include "core/platform/fs/utf8_path.h"
#include "core/platform/fs/volumes.h"
#include "core/platform/fs/working_directory.h"
#include "desktop/ui/win32/peer.h"
#include "desktop/ui/win32/pictures.h"

#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace lumivo::ui {

namespace {

constexpr int kIndent = 8;

namespace stdfs = std::filesystem;

// A full path as the list shows it: the root with its separator, any other
// folder without a trailing one.
std::string Normalised(const std::string& folder) {
  stdfs::path path = fs::PathFromUtf8(folder);
  std::error_code error;
  // A relative path is taken from the working directory. The normalising after it works on the
  // text alone, so the folder need not exist.
  if (path.is_relative()) path = fs::WorkingDirectory(error) / path;
  path = path.lexically_normal();
  std::string text = fs::Utf8FromPath(path);
  // The root's length is the lower bound for trimming: "C:\a\..\b\" becomes "C:\b", while "C:\"
  // keeps its separator.
  const std::string root = fs::Utf8FromPath(path.root_path());
  while (text.size() > root.size() && fs::EndsWithSeparator(text)) text.pop_back();
  return text;
}

// Makes `folder` the working directory, or raises the error the user sees.
void EnterFolder(const std::string& folder) {
  // The working directory belongs to the whole process, so relative paths elsewhere follow this
  // change. On failure it throws, and callers rely on that to leave their own state as it was.
  std::error_code error;
  const stdfs::path path = fs::PathFromUtf8(folder);
  if (stdfs::is_directory(path, error)) {
    fs::SetWorkingDirectory(path, error);
  } else {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) throw std::runtime_error("フォルダ " + folder + " を開けません。");
}

// One line of the list. The rows stand in the same order as the list box's items, so an item's
// index is also its index here. The text is the name shown, the path is what opening the row uses,
// and open marks the chain down to the current folder.
struct Row {
  std::string text;
  std::string path;
  int level = 0;
  bool open = false;
};

// Owned jointly by the peer and the drawing handler. The directory is kept in the form Normalised
// gives, and onChange runs after each successful change of folder.
struct ListState {
  std::string directory;
  std::vector<Row> rows;
  int itemHeight = 16;
  std::function<void()> onChange;
};

// The cast is unchecked, so the control has to be a DirectoryListBox. DriveComboBox also uses this
// to reach the list it follows.
ListState& ListOf(const Control& list) { return *std::static_pointer_cast<ListState>(list.Peer().state); }

// Rebuilds rows and list box together. For "C:\a\b" the rows are "C:\" at level 0, "a" at 1 and
// "b" at 2, followed by the subfolders of "b" at level 3; the selected row is then number 2, "b".
void Fill(HWND hwnd, ListState& state) {
  state.rows.clear();
  const stdfs::path directory = fs::PathFromUtf8(state.directory);
  // The chain from the root down to the open folder.
  std::string path = fs::Utf8FromPath(directory.root_path());
  state.rows.push_back({path, path, 0, true});
  int level = 0;
  for (const stdfs::path& part : directory.relative_path()) {
    // A path that ends in a separator yields an empty last part, which would become a row without
    // a name.
    if (part.empty()) continue;
    path = fs::WithTrailingSeparator(path) + fs::Utf8FromPath(part);
    state.rows.push_back({fs::Utf8FromPath(part), path, ++level, true});
  }
  // Taken before the subfolders are added, while the open folder is still the last row.
  const int openRow = static_cast<int>(state.rows.size()) - 1;
  // The open folder's subfolders; an unreadable folder simply shows none.
  std::vector<std::string> names;
  std::error_code error;
  for (stdfs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from the loop's own error, so that one entry whose type cannot be read is passed
    // over and does not end the listing.
    std::error_code typeError;
    if (it->is_directory(typeError)) names.push_back(fs::Utf8FromPath(it->path().filename()));
  }
  // Compares by character code without regard to case, so the order does not depend on the user's
  // language settings.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareStringOrdinal(win32::Wide(a).c_str(), -1, win32::Wide(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  for (const std::string& name : names) {
    state.rows.push_back({name, fs::WithTrailingSeparator(state.directory) + name, level + 1, false});
  }
  // Drawing is off while the items are replaced, to avoid flicker. Turning it on again does not
  // repaint what was missed, hence the InvalidateRect at the end.
  SendMessageW(hwnd, WM_SETREDRAW, FALSE, 0);
  SendMessageW(hwnd, LB_RESETCONTENT, 0, 0);
  for (const Row& row : state.rows) {
    const std::wstring text = win32::Wide(row.text);
    // LBS_HASSTRINGS makes the list box keep the text, although Draw takes it from the rows.
    // Without LBS_SORT the items stay in the order they are added.
    SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  SendMessageW(hwnd, LB_SETITEMHEIGHT, 0, state.itemHeight);
  SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(openRow), 0);
  SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd, nullptr, TRUE);
}

void Draw(const ListState& state, const DRAWITEMSTRUCT& item) {
  // An empty list box asks for item -1 to show its focus. The upper check covers a paint that
  // comes while the rows and the items differ in number.
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= state.rows.size()) return;
  const Row& row = state.rows[item.itemID];
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // At level 2 the picture starts 2 + 2 * 8 = 18 pixels in and the text at 38, which leaves 4
  // pixels after the picture's 16.
  const int left = item.rcItem.left + 2 + row.level * kIndent;
  const int height = item.rcItem.bottom - item.rcItem.top;
  DrawIconEx(item.hDC, left, item.rcItem.top + (height - 16) / 2,
             win32::Icon(row.open ? Picture::FolderOpen : Picture::Folder), 16, 16, 0, nullptr, DI_NORMAL);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  RECT text = item.rcItem;
  text.left = left + 20;
  const std::wstring caption = win32::Wide(row.text);
  DrawTextW(item.hDC, caption.c_str(), static_cast<int>(caption.size()), &text,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // Comes last because the focus rectangle inverts the pixels beneath it, so it needs the finished
  // background.
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

// Enter opens the highlighted folder, as a double click does.
LRESULT CALLBACK ListKeys(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // The dialog handling passes the key it is about to treat. Claiming Enter here keeps it from
  // pressing the window's default button; other keys get the list box's usual answer.
  if (message == WM_GETDLGCODE && lParam != 0) {
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN) return DLGC_WANTMESSAGE;
  }
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    if (auto* list = dynamic_cast<DirectoryListBox*>(win32::ControlOf(hwnd))) {
      // An unreadable folder makes OpenSelected throw, and an exception must not pass out through
      // a window procedure.
      Guarded([list] { list->OpenSelected(); });
    }
    return 0;
  }
  // TranslateMessage turns the same key press into a character as well, which the list box would
  // take as a search for an item.
  if (message == WM_CHAR && wParam == L'\r') return 0;
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

// DirectoryListBox

DirectoryListBox::DirectoryListBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent, win32::MakePeer(win32::CreateChild(parent, L"LISTBOX", "",
                                                          LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY |
                                                              LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
                                                          WS_EX_CLIENTEDGE, left, top, width, height))) {
  auto state = std::make_shared<ListState>();
  std::error_code error;
  state->directory = Normalised(fs::Utf8FromPath(fs::WorkingDirectory(error)));
  Peer().state = state;
  // The handler holds the state itself and not the control, so drawing does not depend on the
  // control's address.
  Peer().onDrawItem = [state](const DRAWITEMSTRUCT& item) { Draw(*state, item); };
  Peer().onCommand = [this](UINT code) {
    if (code == LBN_DBLCLK) OpenSelected();
  };
  SetWindowSubclass(win32::HwndOf(*this), ListKeys, 1, 0);
  // Kept in the state so that DriveComboBox::SetDirList can put its own step in front of it.
  state->onChange = [this] { win32::Fire(OnChange); };
  // Filled directly and not through OpenDirectory, so OnChange does not fire while the control is
  // being built.
  Fill(win32::HwndOf(*this), *state);
}

std::string DirectoryListBox::Directory() const { return ListOf(*this).directory; }

// The order matters. The target is a copy, because folder may refer to a row's path, which Fill
// destroys. EnterFolder throws before anything has changed, so a folder that cannot be opened
// leaves the list as it was. The listeners run last and see the new folder and rows.
void DirectoryListBox::OpenDirectory(const std::string& folder) {
  ListState& state = ListOf(*this);
  const std::string target = Normalised(folder);
  EnterFolder(target);
  state.directory = target;
  Fill(win32::HwndOf(*this), state);
  if (state.onChange) state.onChange();
}

std::vector<std::string> DirectoryListBox::Items() const {
  std::vector<std::string> items;
  for (const Row& row : ListOf(*this).rows) items.push_back(row.text);
  return items;
}

int DirectoryListBox::ItemIndex() const {
  return static_cast<int>(SendMessageW(win32::HwndOf(*this), LB_GETCURSEL, 0, 0));
}

void DirectoryListBox::SetItemIndex(int index) {
  SendMessageW(win32::HwndOf(*this), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Opening a row of the chain goes up to that folder, and opening the current folder reads it
// again. With nothing selected the index is negative and nothing happens.
void DirectoryListBox::OpenSelected() {
  const int index = ItemIndex();
  const ListState& state = ListOf(*this);
  if (index >= 0 && static_cast<std::size_t>(index) < state.rows.size()) {
    OpenDirectory(state.rows[static_cast<std::size_t>(index)].path);
  }
}

// The height is remembered as well as set, since Fill sets it again after each rebuild. Index 0
// stands for all items, as LBS_OWNERDRAWFIXED gives them one height.
void DirectoryListBox::SetItemHeight(int height) {
  ListState& state = ListOf(*this);
  state.itemHeight = height;
  SendMessageW(win32::HwndOf(*this), LB_SETITEMHEIGHT, 0, height);
  InvalidateRect(win32::HwndOf(*this), nullptr, TRUE);
}

int DirectoryListBox::ItemHeight() const { return ListOf(*this).itemHeight; }

// DriveComboBox

DriveComboBox::DriveComboBox(Control& parent, int left, int top, int width, int height)
    : Control(&parent,
              win32::MakePeer(win32::CreateChild(parent, L"COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0,
                                                 left, top, width, height))) {
  HWND box = win32::HwndOf(*this);
  SendMessageW(box, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(height - 6, 8));
  // The box is filled in this order and has no CBS_SORT, so a position in the box is also an index
  // into drives_.
  drives_ = fs::Volumes();
  for (const std::string& root : drives_) {
    const std::wstring text = win32::Wide(root);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  std::error_code error;
  const std::string here = Normalised(fs::Utf8FromPath(fs::WorkingDirectory(error)));
  const std::string drive = fs::DriveOf(here, drives_);
  const auto found = std::find(drives_.begin(), drives_.end(), drive);
  if (found != drives_.end()) SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(found - drives_.begin()), 0);
  currentFolders_[drive] = here;
  Peer().onCommand = [this](UINT code) {
    // Sent when the user accepts a choice, not when the list is closed with Esc. CB_SETCURSEL does
    // not cause it, so Follow can move the selection without opening a folder.
    if (code == CBN_SELENDOK) Open(Drive());
  };
}

// The list must not be null. Its earlier handler is moved into the new one, so OnChange still
// fires, now after the box has followed. The handler holds this box, which therefore has to live
// as long as the list can change folder.
void DriveComboBox::SetDirList(DirectoryListBox* list) {
  list_ = list;
  Follow(list->Directory());
  ListState& state = ListOf(*list);
  state.onChange = [this, list, previous = std::move(state.onChange)] {
    Follow(list->Directory());
    if (previous) previous();
  };
}

// Remembers the folder under its drive and shows that drive. After "C:\a" and then "D:\", choosing
// C: again leads back to "C:\a".
void DriveComboBox::Follow(const std::string& folder) {
  const std::string root = fs::DriveOf(folder, drives_);
  currentFolders_[root] = folder;
  const auto found = std::find(drives_.begin(), drives_.end(), root);
  if (found != drives_.end()) {
    SendMessageW(win32::HwndOf(*this), CB_SETCURSEL, static_cast<WPARAM>(found - drives_.begin()), 0);
  }
}

std::string DriveComboBox::Drive() const {
  const auto index = SendMessageW(win32::HwndOf(*this), CB_GETCURSEL, 0, 0);
  if (index < 0 || static_cast<std::size_t>(index) >= drives_.size()) return {};
  return drives_[static_cast<std::size_t>(index)];
}

// Goes to the folder last used on the drive, or to the root if there is none or it no longer
// exists. With a list attached, its change handler calls Follow, which records the result.
void DriveComboBox::Open(const std::string& root) {
  auto it = currentFolders_.find(root);
  std::string folder = it == currentFolders_.end() ? root : it->second;
  std::error_code error;
  if (!std::filesystem::is_directory(fs::PathFromUtf8(folder), error)) folder = root;
  if (list_ != nullptr) {
    list_->OpenDirectory(folder);
  } else {
    EnterFolder(folder);
  }
}

// The root must be spelled exactly as in drives_. Selecting by message notifies nobody, so the
// folder is opened by a direct call.
void DriveComboBox::ChooseDrive(const std::string& root) {
  const auto found = std::find(drives_.begin(), drives_.end(), root);
  if (found == drives_.end()) throw std::runtime_error("ドライブ " + root + " はありません。");
  SendMessageW(win32::HwndOf(*this), CB_SETCURSEL, static_cast<WPARAM>(found - drives_.begin()), 0);
  Open(root);
}

}  // namespace lumivo::ui
