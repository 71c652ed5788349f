// The end-to-end tests' environment: one QApplication for both programs' windows.
#include "tests/support/QtEnvironment.h"

namespace {
char programName[] = "endtoend_tests";
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment(programName, 1252));
}  // namespace
