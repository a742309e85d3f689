// Class path wildcards, which `java` expands itself because the JVM does not.
#pragma once

#include <string>

namespace zarn {

/// Expands every entry of a ':'-separated class path whose last component is exactly "*" into the files and
/// directories of that directory whose names end in ".jar" or ".JAR", in directory order, as `java` does
/// (hidden names included, no check that they are files). An entry that matches nothing stays as it is.
std::string expandClassPathWildcards(const std::string& classPath);

}  // namespace zarn
