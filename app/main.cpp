#include "app/RunState.h"
#include "platform/LargeMemory.h"

int main(int argc, char** argv)
{
    configureHeap();
    return runViewmint(argc, argv);
}
