// A host-and-GPU function that no audit kernel calls: the audit's own test adds this header to
// the scanned ones and expects the function to be reported as not covered.
#ifndef KIVCUDA_AUDIT_PROBE_UNCOVERED_H
#define KIVCUDA_AUDIT_PROBE_UNCOVERED_H

#include "kivcuda/platform.h"

namespace kivcuda {
KIVCU_HD inline float audit_probe_uncovered(float a) {
  return a + 1.0F;
}
}  // namespace kivcuda

#endif  // KIVCUDA_AUDIT_PROBE_UNCOVERED_H
