// Must not compile: the analysis layer writes no files and its include directories do not
// reach the library.
#include "DistortionTable.h"
#include "CheckedFileWriter.h"
