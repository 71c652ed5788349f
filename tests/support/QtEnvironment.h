// Test support: one QApplication for a whole test executable, shut down the class library's way.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "classlib/Forms.h"

namespace testing_support {

class QtEnvironment : public testing::Environment {
 public:
  explicit QtEnvironment(char* programName) : name_(programName) {}
  void SetUp() override {
    static int argc = 1;
    static char* argv[] = {name_, nullptr};
    app_ = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    Application->Shutdown();
    delete app_;
  }

 private:
  char* name_;
  QApplication* app_ = nullptr;
};

}  // namespace testing_support
