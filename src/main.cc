// Rawpeel: strips the header from a DDF recording and writes its sample
// frames, headerless, to a file of their own.
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) { return run_rawpeel(argc, argv, stdout); }
