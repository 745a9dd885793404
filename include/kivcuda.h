// kivcuda: the whole public interface.
#ifndef KIVCUDA_H
#define KIVCUDA_H

#include "kivcuda/kivcu_common.h"
#include "kivcuda/kivcu_cudafunctions.h"
#include "kivcuda/varuzove3.h"
#include "kivcuda/kivcugeom.h"
#include "kivcuda/kivcupcg.h"
#include "kivcuda/kivcurandom1_dbuff.h"
#include "kivcuda/kivcurandom1_hbuff.h"

#include "kivcuda/kivcuarray.h"
#include "kivcuda/kivcuarray_dops.h"
#include "kivcuda/kivcurarray.h"

#include "kivcuda/kivcumath.h"
#include "kivcuda/kivcu_comp128.h"
#include "kivcuda/kivcu_comp64.h"

#include "kivcuda/cuvec2.h"
#include "kivcuda/cuvec2f.h"
#include "kivcuda/cuvec2i.h"
#include "kivcuda/cuvec3.h"
#include "kivcuda/cuvec3f.h"
#include "kivcuda/cuvec3i.h"
#include "kivcuda/cuvec4.h"
#include "kivcuda/cuvec4f.h"
#include "kivcuda/cuvec4i.h"

#include "kivcuda/kivcu_random.h"
#include "kivcuda/kivxoroshiro.h"
#include "kivcuda/kivcusplitmix.h"
#include "kivcuda/kivcurandom1.h"

#endif  // KIVCUDA_H
