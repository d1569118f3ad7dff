// Must not compile: the core's include directories do not reach the plot layer.
#include "ConvolutionEngine.h"
#include "PlotPanel.h"
