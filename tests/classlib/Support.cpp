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

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "classlib_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetActiveCodePage(1252);
  }
  void TearDown() override {
    Application->Shutdown();
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace classlib_test {

RecordedBoxes::RecordedBoxes(int answer) : answer(answer) {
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

RigFolder::RigFolder() : folder_(rig.folder() + "/files") { std::filesystem::create_directories(folder_); }

std::string RigFolder::host(const std::string& name) const { return folder_ + "/" + name; }

std::string RigFolder::win(const std::string& name) const { return platform::WindowsPathOfHost(host(name)); }

void RigFolder::write(const std::string& name, const std::string& bytes) const {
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
