#include "nes.h"
int cart_load(cartridge *, const char *) { return 0; }
void cart_free(cartridge *) {}
void cart_srm_path(const char *, char out[CART_PATH_MAX]) { out[0] = 0; }
