// Tells cheaply whether the rig's state files may have changed since the last look (inotify), so
// that a machine rereads them only then.
#pragma once

#include <set>
#include <string>

namespace sim {

class ChangeWatch {
 public:
  ChangeWatch();
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches the files of this name in folder (rig.ini, state.ini); repeated calls are harmless.
  void watch(const std::string& folder);
  // True when a watched file may have changed since the last call. Always true when the system
  // offers no watch, so that a caller then rereads every time.
  bool takeChanges();

 private:
  int fd_ = -1;
  bool lost_ = true;  // a change may have gone unseen: the next call reports one
  std::set<std::string> folders_;
};

}  // namespace sim
