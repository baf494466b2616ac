// The 6502 core's implementation, compiled here once. It is third-party code
// (third_party/chips), included as a system header so that the project's
// warnings don't apply to it.
#define CHIPS_IMPL
#include <chips/m6502.h>
