#include "PackageFile.h"

#include <fstream>

#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"

PackageFile PackageFile::loadFromAppDir(const std::string& appDir) {
    const std::string path = FileUtils::combinePath(appDir, ".package");
    if (!FileUtils::isFileExists(path)) {
        return PackageFile(std::string());
    }

    CV_TRACE("loadFromAppDir", 45, "Read \"" << path << "\" package file");

    std::ifstream stream(path, std::ios::in);
    if (!stream.good()) {
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << lastCRTError(),
                            CV_SOURCE_POS("loadFromAppDir", 49));
    }

    std::string line;
    if (!std::getline(stream, line)) {
        return PackageFile(std::string());
    }

    CV_TRACE("loadFromAppDir", 55, "Package name is [" << line << "]");
    return PackageFile(line);
}
