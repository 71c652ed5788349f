// Change detection for the rig's state files through inotify.
#include "sim/ChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

// The files whose rewriting changes a machine's state; the sector image changes all the time and
// is read directly, so its writes are ignored.
bool isStateFile(const char* name) { return std::strcmp(name, "rig.ini") == 0 || std::strcmp(name, "state.ini") == 0; }

// No IN_MODIFY: every sector written to units.img would queue one. A state file rewritten in place
// is seen when its writer closes it, one replaced by a rename by the rename.
constexpr uint32_t WatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF;

// Saves by every watch of this process, so that another machine of the process looks at once.
std::atomic<uint64_t> processSaves{0};

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ChangeWatch::watch(const std::string& folder) {
  if (fd_ < 0 || folders_.count(folder)) return;
  int wd = ::inotify_add_watch(fd_, folder.c_str(), WatchedEvents);
  if (wd < 0) {
    lost_ = true;
    return;  // tried again at the next call
  }
  folders_[folder] = wd;
  lost_ = true;  // whatever happened before the watch began is unknown
}

void ChangeWatch::ownSave(const std::string& folder, const std::string& name) {
  uint64_t before = processSaves.fetch_add(1);
  // Unless another watch saved since this one last looked, there is nothing new for it to see.
  if (before == seenSaves_) seenSaves_ = before + 1;
  auto it = folders_.find(folder);
  if (it != folders_.end()) ++own_[{it->second, name}];
}

bool ChangeWatch::Changes::inFolder(const std::string& folder) const {
  return everything || std::find(folders.begin(), folders.end(), folder) != folders.end();
}

[[gnu::hot]] ChangeWatch::Changes ChangeWatch::takeChanges(Freshness freshness) {
  Changes changes;
  if (fd_ < 0) {
    changes.any = changes.everything = true;
    return changes;
  }
  uint64_t saves = processSaves.load();
  int64_t now = steadyNs();
  if (freshness == Freshness::Recent && !lost_ && saves == seenSaves_ && now - lastLookNs_ < RecentNs) return changes;
  seenSaves_ = saves;
  lastLookNs_ = now;
  changes.everything = lost_;
  lost_ = false;
  readEvents(&changes);
  if (folders_.empty()) changes.everything = true;
  if (changes.everything) changes.folders.clear();
  changes.any = changes.everything || !changes.folders.empty();
  return changes;
}

void ChangeWatch::addFolderOf(int wd, Changes* changes) const {
  for (const auto& [folder, watched] : folders_)
    if (watched == wd) {
      if (std::find(changes->folders.begin(), changes->folders.end(), folder) == changes->folders.end())
        changes->folders.push_back(folder);
      return;
    }
  changes->everything = true;  // an event of a watch this one no longer knows
}

// Drains the queue, noting the folders whose state files changed by another's hand than this watch's.
void ChangeWatch::readEvents(Changes* changes) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        changes->everything = true;
        own_.clear();  // which of the lost events were our own is unknown
        if (e->mask & IN_IGNORED) folders_.clear();  // a folder went away: watch again from scratch
        continue;
      }
      if (!e->len || !isStateFile(e->name)) continue;
      auto mine = own_.find({e->wd, e->name});
      if ((e->mask & IN_MOVED_TO) && mine != own_.end()) {
        if (--mine->second == 0) own_.erase(mine);
        continue;
      }
      addFolderOf(e->wd, changes);
    }
  }
}

}  // namespace sim
