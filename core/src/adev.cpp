#include "nes.h"
const adev_ops_t adev_unpaced_ops = {};
const adev_ops_t *adev_default_ops() { return &adev_unpaced_ops; }
