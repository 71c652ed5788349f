// The reset tool tests' environment: one QApplication, texts 8-bit in the Western code page.
#include "tests/support/QtEnvironment.h"

namespace {
char programName[] = "resettool_tests";
testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment(programName, 1252));
}  // namespace
