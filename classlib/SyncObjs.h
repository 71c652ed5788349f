// The re-entrant critical section of the class library.
#pragma once

#include <mutex>

#include "classlib/Classes.h"

// A lock that the thread holding it may take again; each Enter needs its Leave.
class TCriticalSection : public TObject {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};
