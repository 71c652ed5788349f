// The device-side tests' environment: one QApplication, since identification reads the settings
// window's controls.
#include <gtest/gtest.h>

#include <QApplication>

#include "classlib/Forms.h"

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "driveaccess_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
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
