// Change detection for the rig's state files through inotify.
#include "sim/ChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {

// The files whose rewriting changes a machine's state; the sector image changes all the time and
// is read directly, so its writes are ignored.
bool isStateFile(const char* name) { return std::strcmp(name, "rig.ini") == 0 || std::strcmp(name, "state.ini") == 0; }

constexpr uint32_t WatchedEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

ChangeWatch::ChangeWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeWatch::~ChangeWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ChangeWatch::watch(const std::string& folder) {
  if (fd_ < 0 || folders_.count(folder)) return;
  if (::inotify_add_watch(fd_, folder.c_str(), WatchedEvents) < 0) {
    lost_ = true;
    return;  // tried again at the next call
  }
  folders_.insert(folder);
  lost_ = true;  // whatever happened before the watch began is unknown
}

bool ChangeWatch::takeChanges() {
  if (fd_ < 0) return true;
  bool changed = lost_;
  lost_ = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      bool folderEvent = e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
      if (folderEvent || (e->len && isStateFile(e->name))) changed = true;
      if (e->mask & IN_IGNORED) folders_.clear();  // a folder went away: watch again from scratch
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  if (folders_.empty()) changed = true;
  return changed;
}

}  // namespace sim
