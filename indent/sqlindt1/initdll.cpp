#include "initdll.h"

extern "C" int32_t SQLINDT1_CALL LibMain(void *, uint32_t, void *)
{
    return 1;
}
