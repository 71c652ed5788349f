// The class-library tests' environment: one QApplication, the Western code page.
#include "tests/support/QtEnvironment.h"

namespace {
char programName[] = "classlib_tests";
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment(programName, 1252));
}  // namespace
