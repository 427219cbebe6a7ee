#include "app/RunState.h"

int main(int argc, char** argv)
{
    return runViewmint(argc, argv);
}
