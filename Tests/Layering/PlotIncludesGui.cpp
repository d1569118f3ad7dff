// Must not compile: the plot layer's include directories do not reach the GUI.
#include "PlotPanel.h"
#include "Gui.h"
