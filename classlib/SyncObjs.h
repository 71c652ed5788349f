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

// Holds a critical section for one scope, so that an exception thrown while it is held cannot keep it.
class THeldLock {
 public:
  explicit THeldLock(TCriticalSection* lock) : lock_(lock) { lock_->Enter(); }
  ~THeldLock() { lock_->Leave(); }
  THeldLock(const THeldLock&) = delete;
  THeldLock& operator=(const THeldLock&) = delete;

 private:
  TCriticalSection* lock_;
};
