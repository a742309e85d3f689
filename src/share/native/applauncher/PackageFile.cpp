/*
 * Reads the package name from the first line of an application directory's ".package" file; a
 * missing, empty, unreadable or overlong file yields a PackageFile with an empty name, and only a
 * failure to open an existing file throws.
 */
#include "PackageFile.h"

#include <cstdio>

#include "CStdio.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "InputFile.h"
#include "Log.h"

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::combinePath(appDir, ".package");
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    CV_TRACE("loadFromAppDir", 45, "Read \"" << path << "\" package file");

    // Through the C library (CStdio.h).
    std::string openError;
    const UniqueFile file(InputFile::open(path, openError));
    if (!file) {
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << openError,
                            CV_SOURCE_POS("loadFromAppDir", 49));
    }

    // The first line, without its line feed. Nothing read (an empty file, a read error) means no
    // package name.
    std::string line;
    bool read = false;
    for (int c = std::getc(file.get()); c != EOF && c != '\n'; c = std::getc(file.get())) {
        // Checked before appending, so a first line of exactly maxNameLength bytes is accepted;
        // the warning fires only when one more byte follows, e.g. a 4097-byte first line.
        if (line.size() == maxNameLength) {
            CV_LOG(Logger::Warning, "loadFromAppDir", 52,
                   "Package name ignored. The first line of \"" << path << "\" is longer than " << maxNameLength
                                                                << " bytes");
            return PackageFile(std::string());
        }
        line += static_cast<char>(c);
        read = true;
    }
    // A read error drops even a partly read line; end of file before any byte is the empty-file
    // case, while a lone line feed also ends here with an empty name.
    if (std::ferror(file.get()) || (!read && std::feof(file.get()))) {
        return PackageFile(std::string());
    }

    CV_TRACE("loadFromAppDir", 55, "Package name is [" << line << "]");
    return PackageFile(line);
}
