#pragma once
// Tests that stand in for another holder of the IO-Link store's lock take it
// inside a gtest assertion and let go later, and the timed lock's own tests
// release it unheld or from another thread on purpose. The thread-safety
// analysis follows none of that, so those releases go through here.
#include "krelioTypes/timed_lock.h"
#include "util/thread_annotations.h"

inline void unlockUnchecked(krelioTypes::Mutex& lock) NO_THREAD_SAFETY_ANALYSIS { lock.Unlock(); }
