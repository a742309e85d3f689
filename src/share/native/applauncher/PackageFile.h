// The package file ".package" of an installed application: its first line names the package.
#pragma once

#include <string>

class PackageFile {
public:
    explicit PackageFile(const std::string& packageName) : packageName(packageName) {}

    /// Reads the first line of "<appDir>/.package", byte for byte (a CR before the LF stays).
    /// The name is empty when the file does not exist or yields no line. Throws CvError when
    /// the file exists but cannot be opened.
    static PackageFile loadFromAppDir(const std::string& appDir);

    const std::string& getPackageName() const { return packageName; }

private:
    std::string packageName;
};
