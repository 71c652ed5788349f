// The class library's base classes: objects and owned components, string lists, file and memory
// streams with their exceptions, and threads with the synchronous hand-over to the GUI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "classlib/Property.h"
#include "classlib/SysUtils.h"
#include "platform/windows.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The exact name of the object's most derived class, without namespace ("TButton", "TfmMain").
  AnsiString ClassName() const;
  // Runs just before the object is freed through Free or by its owner (forms run OnDestroy here).
  virtual void BeforeDestruction() {}
  // BeforeDestruction, then delete; nothing for a null object.
  void Free();
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Frees the object (when there is one) and clears the pointer.
template <class T>
void FreeAndNil(T*& object) {
  T* o = object;
  object = nullptr;
  if (o) o->Free();
}

class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// An object with an owner that frees it, a name unique among its owner's components and a tag.
class TComponent : public TObject {
 public:
  // owner may be null; the owner frees its components, the last created first.
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  ReadOnlyProperty<TComponent, TComponent*> Owner{this, &TComponent::GetOwner};
  // Raises EComponentError when the owner has another component of that name (ignoring case).
  Property<TComponent, AnsiString> Name{this, &TComponent::GetName, &TComponent::SetName};
  Property<TComponent, int> Tag{this, &TComponent::GetTag, &TComponent::SetTag};
  ReadOnlyProperty<TComponent, int> ComponentCount{this, &TComponent::GetComponentCount};
  // The owned components in creation order.
  ReadOnlyIndexedProperty<TComponent, TComponent*> Components{this, &TComponent::GetComponent};

  // The owned component of that name, ignoring case; null when there is none.
  TComponent* FindComponent(const AnsiString& name) const;
  // Frees every owned component, the last created first.
  void DestroyComponents();

 protected:
  // Lets go of the owned components without freeing them (they live on to the process's end).
  void AbandonComponents();

 private:
  TComponent* GetOwner() const { return owner_; }
  AnsiString GetName() const { return name_; }
  void SetName(AnsiString name);
  int GetTag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  int GetComponentCount() const { return int(components_.size()); }
  TComponent* GetComponent(int index) const;

  TComponent* owner_;
  AnsiString name_;
  int tag_ = 0;
  std::vector<TComponent*> components_;
};

// ---- String lists ------------------------------------------------------------------------------

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

class TStream;

// A list of 8-bit texts. Text joins the lines, each followed by CR LF; assigning Text splits at every
// line feed, carriage return or CR LF pair (a final line break adds no empty line).
class TStrings : public TObject {
 public:
  ReadOnlyProperty<TStrings, int> Count{this, &TStrings::GetCount};
  // Raises EStringListError "List index out of bounds (i)" for an index outside the list.
  IndexedProperty<TStrings, AnsiString> Strings{this, &TStrings::Get, &TStrings::Put};
  Property<TStrings, AnsiString> Text{this, &TStrings::GetText, &TStrings::SetText};
  // Of a line "name=value": the part before the first "=" (the empty text for lines without "=").
  ReadOnlyIndexedProperty<TStrings, AnsiString> Names{this, &TStrings::GetName};
  // Of a line "name=value": the part after the first "=".
  ReadOnlyIndexedProperty<TStrings, AnsiString> ValueFromIndex{this, &TStrings::GetValueFromIndex};

  int Add(const AnsiString& s);  // returns the new line's index
  void AddStrings(const TStrings* other);
  void Assign(const TStrings* other);
  // The first line equal to s ignoring ASCII case, or -1.
  int IndexOf(const AnsiString& s) const;
  // The first line whose name (before "=") equals name ignoring case, or -1.
  int IndexOfName(const AnsiString& name) const;
  // Windows paths; raise EFOpenError / EFCreateError.
  void LoadFromFile(const AnsiString& fileName);
  void SaveToFile(const AnsiString& fileName) const;
  // The lines of the stream's bytes from its position to its end, read as LoadFromFile reads a file.
  void LoadFromStream(TStream* stream);

  virtual void Insert(int index, const AnsiString& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Between BeginUpdate and the matching EndUpdate, a control showing the list learns of the
  // changes once, at the end (assigning Text or another list does this itself).
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

 protected:
  virtual AnsiString Get(int index) const = 0;
  virtual void Put(int index, AnsiString s) = 0;
  virtual int GetCount() const = 0;
  // The text that LoadFromFile takes from a file's bytes (the bytes themselves).
  virtual AnsiString TextOfFile(const std::string& bytes) const { return bytes; }
  bool Updating() const { return updateCount_ > 0; }
  // Whether the change under way replaces the lines as a whole (assigning Text or another list).
  bool ReplacingWhole() const { return replacingWhole_ > 0; }
  // Runs when the last EndUpdate ends an update.
  virtual void UpdateEnded() {}
  [[noreturn]] static void IndexError(int index);

 private:
  int updateCount_ = 0;
  int replacingWhole_ = 0;
  AnsiString GetText() const;
  void SetText(AnsiString text);
  AnsiString GetName(int index) const;
  AnsiString GetValueFromIndex(int index) const;
};

// Splits a text into lines by the rule of TStrings::Text.
std::vector<AnsiString> SplitLines(const AnsiString& text);

class TStringList : public TStrings {
 public:
  TStringList() = default;
  void Insert(int index, const AnsiString& s) override;
  void Delete(int index) override;
  void Clear() override { lines_.clear(); }

 protected:
  AnsiString Get(int index) const override;
  void Put(int index, AnsiString s) override;
  int GetCount() const override { return int(lines_.size()); }

 private:
  std::vector<AnsiString> lines_;
};

// ---- Streams -----------------------------------------------------------------------------------

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// "Cannot create file <path>".
class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
// "Cannot open file <path>".
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
// "Stream read error" / "Stream write error".
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr int soFromBeginning = soBeginning;
constexpr int soFromCurrent = soCurrent;
constexpr int soFromEnd = soEnd;

class TStream : public TObject {
 public:
  // Bytes actually read or written (0 for a negative count).
  virtual int Read(void* buffer, int count) = 0;
  virtual int Write(const void* buffer, int count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  // Exactly count bytes, or EReadError / EWriteError.
  void ReadBuffer(void* buffer, int count);
  void WriteBuffer(const void* buffer, int count);
  // Copies count bytes from source's position; count 0 copies the whole source from its start.
  // Returns the bytes copied.
  int64_t CopyFrom(TStream* source, int64_t count);

  Property<TStream, int64_t> Position{this, &TStream::GetPosition, &TStream::SetPosition};
  Property<TStream, int64_t> Size{this, &TStream::GetSize, &TStream::SetSize};

 protected:
  virtual int64_t GetSize() const = 0;
  virtual void SetSize(int64_t size) = 0;

 private:
  int64_t GetPosition() const;
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
};

// TFileStream modes: one access mode or'ed with one share mode, or fmCreate (with a share mode).
constexpr unsigned fmCreate = 0xFF00;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;  // as exclusive
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;

// A file opened through CreateFileA; the handle closes with the stream.
class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates the file (EFCreateError on failure); otherwise the file must
  // exist (EFOpenError on failure). The texts name fileName as given.
  TFileStream(const AnsiString& fileName, unsigned mode);
  ~TFileStream() override;

  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  ReadOnlyProperty<TFileStream, AnsiString> FileName{this, &TFileStream::GetFileName};
  ReadOnlyProperty<TFileStream, HANDLE> Handle{this, &TFileStream::GetHandle};

 protected:
  int64_t GetSize() const override;
  void SetSize(int64_t size) override;

 private:
  AnsiString GetFileName() const { return fileName_; }
  HANDLE GetHandle() const { return handle_; }

  AnsiString fileName_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A growable byte buffer; writing past the end extends it (a gap reads as zeros).
class TMemoryStream : public TStream {
 public:
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // The bytes (valid until the next change of the size).
  void* Memory() { return data_.data(); }
  const void* Memory() const { return data_.data(); }
  void Clear();
  // The whole file / stream from its start; the position ends at 0.
  void LoadFromFile(const AnsiString& fileName);
  void LoadFromStream(TStream* stream);
  // All bytes, whatever the position.
  void SaveToFile(const AnsiString& fileName) const;
  void SaveToStream(TStream* stream) const;

 protected:
  int64_t GetSize() const override { return int64_t(data_.size()); }
  void SetSize(int64_t size) override;

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// ---- Threads -----------------------------------------------------------------------------------

class EThread : public Exception {
 public:
  using Exception::Exception;
};

using TThreadMethod = std::function<void()>;

// A worker thread. It is created suspended (a base constructor cannot start the derived object's
// Execute), started by Resume or Start, and runs Execute once; then OnTerminate runs on the GUI
// thread, and with FreeOnTerminate the object deletes itself. An exception that leaves Execute is
// kept in FatalException. Delete a thread that does not free itself only after it has finished (or
// the destructor terminates it and waits).
class TThread : public TObject {
 public:
  // Raises EThread when createSuspended is false.
  explicit TThread(bool createSuspended);
  ~TThread() override;

  void Resume();
  void Start() { Resume(); }
  // Sets Terminated; Execute decides when to look at it.
  void Terminate() { terminated_ = true; }
  // Waits until Execute has returned and returns ReturnValue. On the GUI thread it carries out the
  // thread's Synchronize requests meanwhile, so a worker waiting for the GUI thread cannot deadlock.
  int WaitFor();

  Property<TThread, bool> FreeOnTerminate{this, &TThread::GetFreeOnTerminate, &TThread::SetFreeOnTerminate};
  Property<TThread, int> ReturnValue{this, &TThread::GetReturnValue, &TThread::SetReturnValue};
  ReadOnlyProperty<TThread, bool> Terminated{this, &TThread::GetTerminated};
  ReadOnlyProperty<TThread, bool> Suspended{this, &TThread::GetSuspended};
  ReadOnlyProperty<TThread, bool> Finished{this, &TThread::GetFinished};
  ReadOnlyProperty<TThread, std::exception_ptr> FatalException{this, &TThread::GetFatalException};
  TNotifyEvent OnTerminate;

  // Runs method on the GUI thread and waits until it has run: the requests of every thread are
  // carried out one at a time, in the order they were made. An exception that the method throws is
  // rethrown here. Called on the GUI thread, the method runs at once. Needs a QApplication.
  static void Synchronize(TThread* thread, const TThreadMethod& method);
  void Synchronize(const TThreadMethod& method) { Synchronize(this, method); }
  // GUI thread: carries out the pending Synchronize requests; true when there were any.
  static bool CheckSynchronize();

 protected:
  virtual void Execute() = 0;
  // Runs after Execute: OnTerminate through Synchronize.
  virtual void DoTerminate();

 private:
  void Run();
  bool GetFreeOnTerminate() const { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool v) { freeOnTerminate_ = v; }
  int GetReturnValue() const { return returnValue_; }
  void SetReturnValue(int v) { returnValue_ = v; }
  bool GetTerminated() const { return terminated_; }
  bool GetSuspended() const;
  bool GetFinished() const;
  std::exception_ptr GetFatalException() const;

  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  std::thread thread_;
  bool started_ = false;
  bool finished_ = false;
  std::exception_ptr fatal_;
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<int> returnValue_{0};
};

// True on the thread of the QApplication; false on any thread while there is none.
bool InGuiThread();
