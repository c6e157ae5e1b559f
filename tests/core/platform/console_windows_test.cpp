// The console's code page: UTF-8 while the program runs, the user's own again
// when it ends, in the process and across a process that ends by itself.
#include "core/platform/console/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lumivo::console {
namespace {

constexpr UINT kUsersCodePage = 932;

// A console on code page 932; false when this run has none and cannot make one.
bool ConsoleOnUsersCodePage() {
  if (::GetConsoleOutputCP() == 0 && !::AllocConsole()) {
    return false;
  }
  return ::SetConsoleOutputCP(kUsersCodePage) != 0;
}

TEST(ConsoleCodePage, IsUtf8WhileRunningAndTheUsersOneAfterwards) {
  if (std::getenv("LUMIVO_CONSOLE_CHILD") != nullptr) {
    PrepareStandardStreams();  // the child: the end of the process must undo this
    return;
  }
  if (!ConsoleOnUsersCodePage()) {
    GTEST_SKIP() << "no console";
  }
  PrepareStandardStreams();
  EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  RestoreStandardStreams();
  EXPECT_EQ(::GetConsoleOutputCP(), kUsersCodePage);

  // This very test as a child on the same console, ending by itself.
  wchar_t self[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=ConsoleCodePage.*";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LUMIVO_CONSOLE_CHILD", L"1"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(L"LUMIVO_CONSOLE_CHILD", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(::GetConsoleOutputCP(), kUsersCodePage);
}

}  // namespace
}  // namespace lumivo::console
