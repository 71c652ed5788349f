// The device-side tests' environment: one QApplication, since identification reads the settings
// window's controls.
#include "tests/support/QtEnvironment.h"

namespace {
char programName[] = "driveaccess_tests";
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment(programName));
}  // namespace
