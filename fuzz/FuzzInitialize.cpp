// libFuzzer's start-up hook, shared by every harness: run once before the first input.
#include "FuzzContract.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    lumack::fuzz::quietLogging();
    return 0;
}
