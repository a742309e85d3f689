// On macOS the executable path comes from the system's dynamic loader interface.
#pragma once

#include <mach-o/dyld.h>
