// Tells cheaply whether the rig's state files may have changed since the last look (inotify), so
// that a machine rereads them only then.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class ChangeWatch {
 public:
  // How old a look may be. Now reads the watch on every call. Recent lets a look younger than
  // RecentMs stand for changes from outside this process, so that a stream of commands costs no
  // system call each; a save by any watch of this process is still seen at once.
  enum class Freshness { Now, Recent };
  static constexpr int64_t RecentNs = 1'000'000;

  ChangeWatch();
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Watches the files of this name in folder (rig.ini, state.ini); repeated calls are harmless.
  void watch(const std::string& folder);
  // The owner has just replaced folder/name by a rename: its own event is no change to it, but
  // every other watch of this process is told to look.
  void ownSave(const std::string& folder, const std::string& name);
  // What may have changed since the last look: nothing, the state files of some folders, or any
  // watched file (the first look after a watch began, a queue that overflowed, a folder that went
  // away, or a system without watches, so that a caller then rereads every time).
  struct Changes {
    bool any = false;
    bool everything = false;
    std::vector<std::string> folders;  // without everything: each folder once
    bool inFolder(const std::string& folder) const;
  };
  Changes takeChanges(Freshness freshness = Freshness::Now);

 private:
  void readEvents(Changes* changes);
  void addFolderOf(int wd, Changes* changes) const;

  int fd_ = -1;
  bool lost_ = true;  // a change may have gone unseen: the next call reports one
  std::map<std::string, int> folders_;            // watched folder -> watch descriptor
  std::map<std::pair<int, std::string>, int> own_;  // own renames whose events are still queued
  uint64_t seenSaves_ = 0;                        // the process's save count at the last look
  int64_t lastLookNs_ = INT64_MIN / 2;
};

}  // namespace sim
