// The unlock program's tests' environment: one QApplication, since the controller is a form.
#include "tests/support/QtEnvironment.h"

namespace {
char programName[] = "unlock_tests";
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment(programName));
}  // namespace
