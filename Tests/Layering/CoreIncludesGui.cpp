// Must not compile: the core's include directories do not reach the GUI.
#include "CurveFile.h"
#include "Gui.h"
