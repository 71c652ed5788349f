// Test support: one QApplication for a whole test executable, shut down the class library's way.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "classlib/CodePage.h"
#include "classlib/Forms.h"

namespace testing_support {

// codePage, when given, is the active code page the tests start in (tests of other pages set theirs).
class QtEnvironment : public testing::Environment {
 public:
  explicit QtEnvironment(char* programName, int codePage = 0) : name_(programName), codePage_(codePage) {}
  void SetUp() override {
    static int argc = 1;
    static char* argv[] = {name_, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (codePage_ != 0) SetActiveCodePage(codePage_);
  }
  void TearDown() override {
    Application->Shutdown();
    delete app_;
  }

 private:
  char* name_;
  int codePage_;
  QApplication* app_ = nullptr;
};

}  // namespace testing_support
