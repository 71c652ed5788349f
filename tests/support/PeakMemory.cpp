// The process's peak resident memory.
#include "tests/support/PeakMemory.h"

#include <sys/resource.h>

namespace testing_support {

long PeakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace testing_support
