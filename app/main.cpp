#include "app/RunState.h"
#include "cmdline/CommandLine.h"
#include "platform/FileWrites.h"
#include "platform/LargeMemory.h"
#include "platform/Process.h"
#include "platform/SanitizerAllocator.h"

int main(int argc, char** argv)
{
    startProgram();
    configureHeap();
    // The console's lines pass through the same calls as every file the run writes, so that a
    // standard output that cannot take them is told, as the tools tell it.
    standardOutputThroughFileWrites();
    return checkedOutputStatus(programName, runViewmint(argc, argv));
}
