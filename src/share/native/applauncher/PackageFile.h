// The package file ".package" of an installed application: its first line names the package.
#pragma once

#include <cstddef>
#include <string>

class PackageFile {
public:
    explicit PackageFile(const std::string& packageName) : packageName(packageName) {}

    /// Reads the first line of "<appDir>/.package", byte for byte (a CR before the LF stays).
    /// The name is empty when the file does not exist, yields no line, or its first line is
    /// longer than `maxNameLength` (one Warning record says so). Throws CvError when the file
    /// exists but cannot be opened, or is a FIFO, a socket or a device.
    static PackageFile loadFromAppDir(const std::string& appDir);

    /// Longest package name read, in bytes. The name becomes part of the path of the per-user
    /// configuration file, and no system the launcher runs on opens a path of this length, so a
    /// longer first line could never name a usable directory. It is dropped rather than cut,
    /// since a cut name could name a directory that the file does not.
    static constexpr std::size_t maxNameLength = 4096;

    const std::string& getPackageName() const { return packageName; }

private:
    std::string packageName;
};
