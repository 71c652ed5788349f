// The process's peak resident memory, for rows that check that a size a file claims reserved nothing.
#pragma once

namespace testing_support {

// The peak resident set of this process so far, in KiB.
long PeakResidentKiB();

}  // namespace testing_support
