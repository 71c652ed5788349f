// Objects, components, string lists, streams and threads of the class library.
#include "classlib/Classes.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <typeinfo>

// ---- TObject / TComponent ----------------------------------------------------------------------

AnsiString TObject::ClassName() const {
  // typeid of *this gives the most derived type because TObject has virtual members; the ABI
  // demangler turns that type's mangled name into source form.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // When demangling fails, the mangled name is used as it is; the demangler's buffer was allocated
  // with malloc, and freeing a null pointer does nothing.
  AnsiString name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Only the part after the last "::" is kept, so "ns::TButton" gives "TButton".
  size_t scope = name.rfind("::");
  return scope == AnsiString::npos ? name : name.substr(scope + 2);
}

// Free ends with delete this, so the object must have been created with new.
void TObject::Free() {
  BeforeDestruction();
  delete this;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  // Appending here keeps the owner's list in creation order, which DestroyComponents walks from
  // the back.
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // The children are freed first. The component then takes itself out of its owner's list, so
  // freeing a component directly leaves no stale pointer with the owner.
  DestroyComponents();
  if (owner_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Each Free removes that component from components_ through its destructor, so taking back() again
// and again frees the last created first and ends when the list is empty.
void TComponent::DestroyComponents() {
  while (!components_.empty()) components_.back()->Free();
}

void TComponent::AbandonComponents() {
  // The released components are collected in a process-wide list that is never freed. Their owner_
  // is cleared so that their destructors leave this list alone.
  static auto* abandoned = new std::vector<TComponent*>;
  abandoned->insert(abandoned->end(), components_.begin(), components_.end());
  for (TComponent* c : components_) c->owner_ = nullptr;
  components_.clear();
}

void TComponent::SetName(AnsiString name) {
  // Setting the current name again does nothing, and an empty name is never checked, so any number
  // of components may stay unnamed.
  if (name == name_) return;
  if (owner_ && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    // FindComponent ignores case, so renaming "Btn" to "btn" finds the component itself and is
    // allowed; only a different component with that name raises.
    if (other && other != this) throw EComponentError("A component named " + name + " already exists");
  }
  name_ = std::move(name);
}

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= int(components_.size())) throw EComponentError("List index out of bounds (" + IntToStr(index) + ")");
  return components_[size_t(index)];
}

TComponent* TComponent::FindComponent(const AnsiString& name) const {
  // An empty name never matches, not even an unnamed component.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

// ---- String lists ------------------------------------------------------------------------------

std::vector<AnsiString> SplitLines(const AnsiString& text) {
  std::vector<AnsiString> lines;
  size_t i = 0;
  // "a\r\nb\n\nc\r" gives "a", "b", "" and "c". The loop stops at the end of the text, so a final
  // break adds no empty line.
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one break, while LF CR counts as two: "a\n\rb" gives "a", "" and "b".
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

void TStrings::IndexError(int index) { throw EStringListError("List index out of bounds (" + IntToStr(index) + ")"); }

// Add appends through the virtual Insert at the current count, so a subclass only has to implement
// Insert.
int TStrings::Add(const AnsiString& s) {
  int index = GetCount();
  Insert(index, s);
  return index;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, and only the call that brings the
  // count back to 0 runs UpdateEnded.
  if (updateCount_ > 0 && --updateCount_ == 0) UpdateEnded();
}

void TStrings::AddStrings(const TStrings* other) {
  BeginUpdate();
  // The count is read once, so adding a list to itself doubles it instead of looping forever.
  int n = other->GetCount();
  for (int i = 0; i < n; ++i) Add(other->Get(i));
  EndUpdate();
}

void TStrings::Assign(const TStrings* other) {
  // Assigning the list to itself returns early, because Clear would otherwise empty the source
  // before the copy. A null other just clears the list.
  if (other == this) return;
  BeginUpdate();
  // replacingWhole_ is a counter, so ReplacingWhole stays true through the Clear and every Add
  // until the outermost replacement ends.
  ++replacingWhole_;
  Clear();
  if (other) AddStrings(other);
  --replacingWhole_;
  EndUpdate();
}

int TStrings::IndexOf(const AnsiString& s) const {
  int n = GetCount();
  for (int i = 0; i < n; ++i)
    if (SameText(Get(i), s)) return i;
  return -1;
}

int TStrings::IndexOfName(const AnsiString& name) const {
  int n = GetCount();
  for (int i = 0; i < n; ++i) {
    AnsiString line = Get(i);
    size_t eq = line.find('=');
    // Only the first "=" splits, so "a=b=c" has the name "a". A line without "=" never matches,
    // even for an empty name.
    if (eq != AnsiString::npos && SameText(line.substr(0, eq), name)) return i;
  }
  return -1;
}

AnsiString TStrings::GetText() const {
  AnsiString text;
  int n = GetCount();
  // Every line, the last included, gets CR LF, so assigning the result back to Text restores the
  // same lines.
  for (int i = 0; i < n; ++i) text += Get(i) + "\r\n";
  return text;
}

void TStrings::SetText(AnsiString text) {
  BeginUpdate();
  ++replacingWhole_;
  Clear();
  // An empty text yields no lines, so assigning "" empties the list.
  for (auto& line : SplitLines(text)) Add(line);
  --replacingWhole_;
  EndUpdate();
}

AnsiString TStrings::GetName(int index) const {
  AnsiString line = Get(index);
  size_t eq = line.find('=');
  // For "a=b=c" this gives "a", and GetValueFromIndex gives "b=c"; for a line without "=" both
  // give the empty text.
  return eq == AnsiString::npos ? AnsiString() : line.substr(0, eq);
}

AnsiString TStrings::GetValueFromIndex(int index) const {
  AnsiString line = Get(index);
  size_t eq = line.find('=');
  return eq == AnsiString::npos ? AnsiString() : line.substr(eq + 1);
}

void TStrings::LoadFromFile(const AnsiString& fileName) {
  // The file handle closes when file leaves scope, even if LoadFromStream throws.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TStrings::LoadFromStream(TStream* stream) {
  std::string bytes;
  char buf[8192];
  // Reads in 8 KiB pieces until Read returns 0 or less, so a read failure ends the text just as
  // the end of the stream does.
  for (int n; (n = stream->Read(buf, int(sizeof buf))) > 0;) bytes.append(buf, size_t(n));
  SetText(TextOfFile(bytes));
}

void TStrings::SaveToFile(const AnsiString& fileName) const {
  // fmCreate truncates an existing file; a short write raises EWriteError through WriteBuffer.
  TFileStream file(fileName, fmCreate);
  AnsiString text = GetText();
  file.WriteBuffer(text.data(), int(text.size()));
}

void TStringList::Insert(int index, const AnsiString& s) {
  // Insert accepts index == count, which appends; Delete, Get and Put accept only existing
  // indexes.
  if (index < 0 || index > int(lines_.size())) IndexError(index);
  lines_.insert(lines_.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= int(lines_.size())) IndexError(index);
  lines_.erase(lines_.begin() + index);
}

AnsiString TStringList::Get(int index) const {
  if (index < 0 || index >= int(lines_.size())) IndexError(index);
  return lines_[size_t(index)];
}

void TStringList::Put(int index, AnsiString s) {
  if (index < 0 || index >= int(lines_.size())) IndexError(index);
  lines_[size_t(index)] = std::move(s);
}

// ---- Streams -----------------------------------------------------------------------------------

namespace {
constexpr int CopyChunk = 65536;
}

void TStream::ReadBuffer(void* buffer, int count) {
  // A count of 0 or less does nothing and never raises.
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
  // A count of 0 rewinds the source and copies all of it. A negative count copies nothing and
  // returns 0.
  if (count == 0) {
    source->Position = 0;
    count = source->Size;
  }
  // The buffer holds min(count, 64 KiB): copying 100000 bytes uses 65536 bytes of buffer in two
  // passes, of 65536 and 34464 bytes.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(std::max<int64_t>(count, 0), CopyChunk)));
  for (int64_t left = count; left > 0;) {
    int n = int(std::min<int64_t>(left, CopyChunk));
    source->ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return std::max<int64_t>(count, 0);
}

// The position is read by seeking 0 bytes from the current point; the const_cast is there because
// Seek is not const.
int64_t TStream::GetPosition() const { return const_cast<TStream*>(this)->Seek(0, soCurrent); }

TFileStream::TFileStream(const AnsiString& fileName, unsigned mode) : fileName_(fileName) {
  static constexpr DWORD shares[5] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  // Bits 4 to 7 of mode pick the share flags: compat and exclusive share nothing, deny-write lets
  // others read, deny-read lets others write, and deny-none allows both. Values past the table
  // share nothing.
  unsigned shareIndex = (mode & 0xF0) >> 4;
  DWORD share = shareIndex < 5 ? shares[shareIndex] : 0;
  // The test needs all of the bits of fmCreate. The access bits are then ignored, and the file is
  // always opened for reading and writing.
  if ((mode & fmCreate) == fmCreate) {
    handle_ = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw EFCreateError("Cannot create file " + fileName);
    return;
  }
  static constexpr DWORD accesses[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  unsigned accessIndex = mode & 0x0F;
  // An access value of 3 or more leaves handle_ invalid, which raises EFOpenError below.
  if (accessIndex < 3)
    handle_ = CreateFileA(fileName.c_str(), accesses[accessIndex], share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw EFOpenError("Cannot open file " + fileName);
}

TFileStream::~TFileStream() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

int TFileStream::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  DWORD done = 0;
  // A failed ReadFile reports 0 bytes, which ReadBuffer treats as a short read.
  if (!ReadFile(handle_, buffer, DWORD(count), &done, nullptr)) return 0;
  return int(done);
}

int TFileStream::Write(const void* buffer, int count) {
  if (count <= 0) return 0;
  DWORD done = 0;
  if (!WriteFile(handle_, buffer, DWORD(count), &done, nullptr)) return int(done);
  return int(done);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // SetFilePointer takes the 64-bit offset as two 32-bit halves. The origin values 0, 1 and 2
  // match the Win32 FILE_BEGIN, FILE_CURRENT and FILE_END.
  LONG high = LONG(offset >> 32);
  // INVALID_SET_FILE_POINTER can also be the real low half of a large position, so the error is
  // cleared first and only a nonzero error counts as failure.
  SetLastError(0);
  DWORD low = SetFilePointer(handle_, LONG(uint32_t(uint64_t(offset))), &high, DWORD(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

int64_t TFileStream::GetSize() const {
  DWORD high = 0;
  // GetFileSize has the same ambiguity with INVALID_FILE_SIZE, hence the cleared error.
  SetLastError(0);
  DWORD low = GetFileSize(handle_, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) return -1;
  return int64_t((uint64_t(high) << 32) | low);
}

void TFileStream::SetSize(int64_t size) {
  // Seeking to size and setting the end there truncates or extends the file; the position is left
  // at the new end.
  if (Seek(size, soBeginning) != size || !SetEndOfFile(handle_)) throw EWriteError("Stream write error");
}

int TMemoryStream::Read(void* buffer, int count) {
  int64_t size = int64_t(data_.size());
  // The position may lie past the end after a Seek; reading there returns 0.
  if (count <= 0 || position_ >= size) return 0;
  int n = int(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int TMemoryStream::Write(const void* buffer, int count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  // The vector is resized first, and resize zero-fills the gap: writing 2 bytes at position 10 of
  // a 4-byte buffer gives 12 bytes, with bytes 4 to 9 zero.
  if (end > int64_t(data_.size())) data_.resize(size_t(end));
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : int64_t(data_.size());
  int64_t target = base + offset;
  // Targets past the end are allowed. A negative target returns -1 and leaves the position
  // unchanged.
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::SetSize(int64_t size) {
  data_.resize(size_t(std::max<int64_t>(size, 0)));
  // Shrinking moves a position that lay past the new end back to that end.
  if (position_ > int64_t(data_.size())) position_ = int64_t(data_.size());
}

void TMemoryStream::LoadFromStream(TStream* stream) {
  // The whole source is read from its start, whatever its position. ReadBuffer raises EReadError
  // if the source delivers fewer bytes than its Size.
  stream->Position = 0;
  int64_t size = stream->Size;
  SetSize(size);
  for (int64_t done = 0; done < size;) {
    int n = int(std::min<int64_t>(size - done, CopyChunk));
    stream->ReadBuffer(data_.data() + done, n);
    done += n;
  }
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const AnsiString& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TMemoryStream::SaveToStream(TStream* stream) const {
  // Writes every byte in 64 KiB pieces; position_ plays no part.
  for (size_t done = 0; done < data_.size();) {
    int n = int(std::min<size_t>(data_.size() - done, CopyChunk));
    stream->WriteBuffer(data_.data() + done, n);
    done += size_t(n);
  }
}

void TMemoryStream::SaveToFile(const AnsiString& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(&file);
}

// ---- Threads -----------------------------------------------------------------------------------

bool InGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  // With no application instance, no thread counts as the GUI thread, so Synchronize then raises
  // EThread.
  return app && QThread::currentThread() == app->thread();
}

namespace {

// A request lives on the stack of the thread calling Synchronize. That thread waits until done is
// set, so the pointer stays valid while the GUI thread uses it.
struct SyncRequest {
  const TThreadMethod* method;
  std::exception_ptr error;
  bool done = false;
};

// syncMutex guards syncQueue and the done flag of every request.
std::mutex syncMutex;
std::condition_variable syncDone;
std::deque<SyncRequest*> syncQueue;
bool syncRunning = false;  // GUI thread only: a request is being carried out

}  // namespace

TThread::TThread(bool createSuspended) {
  if (!createSuspended) throw EThread("A thread is created suspended and started with Resume");
}

TThread::~TThread() {
  bool joinable;
  {
    // thread_ is read under mutex_ because Run detaches it under the same lock.
    std::lock_guard lock(mutex_);
    joinable = thread_.joinable();
  }
  // A self-freeing thread has detached thread_ before Run deletes it, so its destructor returns
  // here.
  if (!joinable) return;
  // An unfinished thread is asked to stop and is waited for; this ends only if Execute looks at
  // Terminated.
  if (!GetFinished()) {
    Terminate();
    WaitFor();
  }
  thread_.join();
}

void TThread::Resume() {
  std::lock_guard lock(mutex_);
  // A second Resume does nothing, so Execute runs at most once per object.
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(mutex_);
    fatal_ = std::current_exception();
  }
  try {
    // Exceptions from DoTerminate are swallowed, so finished_ is always set and waiters are always
    // woken.
    DoTerminate();
  } catch (...) {
  }
  bool freeSelf = freeOnTerminate_;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    // The thread is detached before finished_ becomes visible. The destructor checks joinable
    // under the same lock, so it never joins a thread that deletes its own object.
    if (freeSelf) thread_.detach();
    finishedChanged_.notify_all();
  }
  // delete happens after the lock is released, because the mutex belongs to the object.
  if (freeSelf) delete this;
}

void TThread::DoTerminate() {
  // OnTerminate runs on the GUI thread while the worker waits. Without an application, Synchronize
  // raises, and Run swallows the exception.
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int TThread::WaitFor() {
  std::unique_lock lock(mutex_);
  if (!started_) throw EThread("Cannot wait for a thread that was never started");
  // On the GUI thread it polls every 2 ms and runs CheckSynchronize between waits, so a worker
  // blocked in Synchronize, for instance for OnTerminate, can finish; a plain wait would block
  // both threads.
  if (InGuiThread()) {
    while (!finished_) {
      lock.unlock();
      CheckSynchronize();
      lock.lock();
      finishedChanged_.wait_for(lock, std::chrono::milliseconds(2), [this] { return finished_; });
    }
  } else {
    finishedChanged_.wait(lock, [this] { return finished_; });
  }
  return returnValue_;
}

bool TThread::GetSuspended() const {
  std::lock_guard lock(mutex_);
  return !started_;
}

bool TThread::GetFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::exception_ptr TThread::GetFatalException() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void TThread::Synchronize(TThread*, const TThreadMethod& method) {
  if (InGuiThread()) {
    // On the GUI thread the method runs directly, so a Synchronize made inside a synchronized
    // method does not wait for itself.
    method();
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) throw EThread("Synchronize needs a running application");
  SyncRequest request{&method, nullptr};
  {
    std::lock_guard lock(syncMutex);
    syncQueue.push_back(&request);
  }
  // One queued call is posted per request, but a single CheckSynchronize drains the whole queue,
  // so later calls may find nothing to do.
  QMetaObject::invokeMethod(app, [] { TThread::CheckSynchronize(); }, Qt::QueuedConnection);
  {
    std::unique_lock lock(syncMutex);
    syncDone.wait(lock, [&] { return request.done; });
  }
  if (request.error) std::rethrow_exception(request.error);
}

bool TThread::CheckSynchronize() {
  // A request whose method runs a nested event loop (a modal box) does not let the next one in.
  if (syncRunning) return false;
  bool any = false;
  for (;;) {
    SyncRequest* request;
    {
      // Requests are taken one at a time under the lock and run outside it, so workers can queue
      // more meanwhile; the loop ends only when the queue is empty.
      std::lock_guard lock(syncMutex);
      if (syncQueue.empty()) break;
      request = syncQueue.front();
      syncQueue.pop_front();
    }
    any = true;
    // syncRunning covers only the call itself, so a nested event loop reaching CheckSynchronize
    // returns false instead of running the next request inside this one.
    syncRunning = true;
    try {
      (*request->method)();
    } catch (...) {
      request->error = std::current_exception();
    }
    syncRunning = false;
    {
      std::lock_guard lock(syncMutex);
      // done is set under syncMutex, so the waiter cannot check its predicate between the change
      // and the notify and miss the wakeup.
      request->done = true;
    }
    syncDone.notify_all();
  }
  return any;
}
