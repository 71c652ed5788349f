// The rig backend of the shell: ShellExecuteA records what a program asked to open.
//
// Entry points: ShellExecuteA
#include <cstdint>
#include <mutex>

#include "platform/Rig.h"
#include "platform/shellapi.h"

namespace platform {

namespace {
std::mutex shellMutex;
std::vector<std::string>& requests() {
  static std::vector<std::string> r;
  return r;
}
}  // namespace

std::vector<std::string> ShellRequests() {
  std::lock_guard lock(shellMutex);
  return requests();
}

void ClearShellRequests() {
  std::lock_guard lock(shellMutex);
  requests().clear();
}

}  // namespace platform

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, int) {
  std::string line = std::string(operation ? operation : "") + " " + (file ? file : "");
  if (parameters) line += std::string(" ") + parameters;
  std::lock_guard lock(platform::shellMutex);
  platform::requests().push_back(line);
  return reinterpret_cast<HINSTANCE>(uintptr_t(42));
}
