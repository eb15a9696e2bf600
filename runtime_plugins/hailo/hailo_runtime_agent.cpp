// Entry points, facade, agent and device discovery of the Hailo runtime plug-in.
#include "zm_export.h"
