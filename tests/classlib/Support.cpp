// The class-library tests' environment (one QApplication for all, the 1252 code page) and helpers.
#include "tests/classlib/Support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "classlib/Classes.h"
#include "classlib/CodePage.h"
#include "classlib/Forms.h"
#include "platform/Paths.h"
#include "tests/support/QtEnvironment.h"

namespace {

// The classlib tests start in the Western code page; tests of other pages set theirs.
class ClasslibEnvironment : public testing_support::QtEnvironment {
 public:
  // name is a static array, so the string given to QtEnvironment lasts for the whole run.
  ClasslibEnvironment() : QtEnvironment(name) {}
  void SetUp() override {
    QtEnvironment::SetUp();
    // The code page is set after the base SetUp, once for the run and before any test; tests that
    // change it set it back.
    SetActiveCodePage(1252);
  }

 private:
  static inline char name[] = "classlib_tests";
};

// Registration runs during static initialisation, and gtest takes ownership of the environment.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ClasslibEnvironment);

}  // namespace

namespace classlib_test {

RecordedBoxes::RecordedBoxes(int answer) : answer(answer) {
  // The hook captures this, so copying is deleted and the destructor clears the hook; answer is
  // read at each call, so a test may change it while the object lives.
  SetMessageBoxHook([this](const TMessageBoxCall& call) {
    calls.push_back(call);
    allOnGuiThread = allOnGuiThread && InGuiThread();
    return this->answer;
  });
}

RecordedBoxes::~RecordedBoxes() { SetMessageBoxHook(nullptr); }

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  // done() is checked before each event batch of at most 10 ms; once more than timeoutMs has
  // passed, the result is false even if done() would hold soon after.
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void RunEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// rig is declared before folder_, so it is built first and folder_ can use its folder.
RigFolder::RigFolder() : folder_(rig.folder() + "/files") { std::filesystem::create_directories(folder_); }

std::string RigFolder::host(const std::string& name) const { return folder_ + "/" + name; }

std::string RigFolder::win(const std::string& name) const { return platform::WindowsPathOfHost(host(name)); }

void RigFolder::write(const std::string& name, const std::string& bytes) const {
  // Binary mode writes the bytes unchanged, and any existing file is replaced.
  std::ofstream out(host(name), std::ios::binary);
  out << bytes;
}

std::string RigFolder::read(const std::string& name) const {
  std::ifstream in(host(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool RigFolder::exists(const std::string& name) const { return std::filesystem::exists(host(name)); }

}  // namespace classlib_test
