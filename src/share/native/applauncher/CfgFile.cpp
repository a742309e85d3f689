#include "CfgFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string_view>

#include "CStdio.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "InputFile.h"

namespace {

// No section of the file is open: lines up to the next recognised header are dropped.
constexpr CfgFile::SectionName UnknownSection("");

constexpr CfgFile::SectionName knownSections[] = {
    SectionName::Application,       SectionName::JavaOptions,
    SectionName::AppCDSJavaOptions, SectionName::AppCDSGenerateCacheJavaOptions,
    SectionName::ArgOptions,
};

constexpr CfgFile::PropertyName knownProperties[] = {
    PropertyName::version,   PropertyName::mainjar,    PropertyName::mainmodule,  PropertyName::mainclass,
    PropertyName::classpath, PropertyName::modulepath, PropertyName::runtime,     PropertyName::splash,
    PropertyName::memory,    PropertyName::arguments,  PropertyName::javaOptions, PropertyName::lockOptions,
};

// Names from the file are compared with their length: a NUL byte inside a header or a key is
// part of the name and makes it unrecognised rather than cutting it short.
template <class IdT, std::size_t N>
const IdT* findByName(const IdT (&ids)[N], std::string_view name) {
    const auto found =
        std::find_if(std::begin(ids), std::end(ids), [name](const IdT& id) { return name == id.name(); });
    return found == std::end(ids) ? nullptr : found;
}

// Commits the properties gathered under the open section, replacing whatever an earlier
// occurrence of that section stored. An occurrence that stored nothing leaves it alone.
struct PurgeSection {
    CfgFile::SectionName& section;
    CfgFile::Properties& pending;
    std::map<CfgFile::SectionName, CfgFile::Properties>& sections;

    void operator()() const {
        if (section == UnknownSection || pending.empty()) {
            return;
        }
        sections[section] = std::move(pending);
        pending.clear();
        section = UnknownSection;
    }
};

struct AddProperty {
    const CfgFile::SectionName& section;
    CfgFile::Properties& pending;
    const std::string& path;
    const unsigned long& lineNum;

    void operator()(std::string_view key, std::string_view value) const {
        if (section == UnknownSection) {
            return;
        }
        const CfgFile::PropertyName* const property = findByName(knownProperties, key);
        if (!property) {
            return;
        }
        // Every stored value ends up as a NUL-terminated string (a file path, a JVM argument), which
        // would silently end at the NUL and mean something other than the line says.
        if (value.find('\0') != std::string_view::npos) {
            throw makeException(tstrings::any() << "Error parsing [" << path << "] file at " << lineNum
                                                << ": NUL character in the value of \"" << property->name() << "\"",
                                CV_SOURCE_POS("load", 198));
        }
        pending[*property].emplace_back(value);
    }
};

// The key ends at the first '=' that has no backslash right in front of it.
std::string::size_type findKeyValueSeparator(const std::string& line) {
    std::string::size_type pos = line.find('=');
    while (pos != std::string::npos && pos > 0 && line[pos - 1] == '\\') {
        pos = line.find('=', pos + 1);
    }
    return pos;
}

// The start of a value for an error message: up to 64 bytes, not cut inside a UTF-8 sequence.
std::string valueStart(const std::string& value) {
    constexpr std::string::size_type maxBytes = 64;
    if (value.size() <= maxBytes) {
        return value;
    }
    std::string::size_type end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) {
        --end;
    }
    return value.substr(0, end);
}

[[noreturn]] void raiseEndlessExpansion(const CfgFile::PropertyName& property, const std::string& value) {
    throw makeException(tstrings::any() << "Macro expansion does not end in the value of property \"" << property.name()
                                        << "\" starting with \"" << valueStart(value) << "\"",
                        CV_SOURCE_POS("expandMacros", 263));
}

// Also where a value refers to itself: it grows with every pass until it hits the limit.
[[noreturn]] void raiseTooLongExpansion(const CfgFile::PropertyName& property, const std::string& value) {
    throw makeException(tstrings::any() << "Macro expansion makes the value of property \"" << property.name()
                                        << "\" starting with \"" << valueStart(value) << "\" longer than "
                                        << CfgFile::maxExpandedValueLength << " bytes",
                        CV_SOURCE_POS("expandMacros", 258));
}

// Number of occurrences of `search` in `text`, counting stops as soon as `limit` is reached.
std::size_t countOccurrences(const std::string& text, const std::string& search, std::size_t limit) {
    std::size_t count = 0;
    for (std::string::size_type pos = text.find(search); pos != std::string::npos && count < limit;
         pos = text.find(search, pos + search.size())) {
        ++count;
    }
    return count;
}

// The expanded text of `value`. Each pass applies every macro in key order to the text that the
// previous macro left; the value is final when a pass leaves it byte for byte as it was.
// A new text is built only where a macro name was found.
std::string expandValue(const std::string& value, const CfgFile::Macros& macros,
                        const CfgFile::PropertyName& property) {
    const std::size_t maxPasses = std::max(CfgFile::maxExpansionPasses, macros.size() + 1);
    std::string expanded;
    const std::string* current = &value;
    for (std::size_t pass = 0; pass < maxPasses; ++pass) {
        std::string candidate;
        const std::string* text = current;
        for (const auto& [name, replacement] : macros) {
            if (name.empty()) {
                continue;
            }
            if (replacement.size() > name.size()) {
                // Check the length before building the text: one replacement may multiply it.
                const std::size_t room =
                    CfgFile::maxExpandedValueLength - std::min(text->size(), CfgFile::maxExpandedValueLength);
                const std::size_t maxOccurrences = room / (replacement.size() - name.size());
                const std::size_t occurrences = countOccurrences(*text, name, maxOccurrences + 1);
                if (occurrences > maxOccurrences) {
                    raiseTooLongExpansion(property, value);
                }
                if (occurrences == 0) {
                    continue;
                }
            } else if (text->find(name) == std::string::npos) {
                continue;
            }
            candidate = tstrings::replace(*text, name, replacement);
            text = &candidate;
        }
        if (text == current || candidate == *current) {
            if (current == &value) {
                return value;
            }
            return expanded;
        }
        expanded = std::move(candidate);
        current = &expanded;
    }
    raiseEndlessExpansion(property, value);
}

// The lines of a C file stream, cut as std::getline cuts them: at each line feed, which is dropped;
// text after the last line feed is a line too. NUL bytes stay in the lines. Raises CvError once
// more than CfgFile::maxFileSize bytes have come, checked as they come rather than against the
// size at opening, so that a file that grows while it is read is bounded too.
class FileLines {
public:
    FileLines(std::FILE* file, const std::string& path) : file(file), path(path) {}

    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos == size && !fill()) {
                return any;
            }
            const char* const start = buffer + pos;
            const std::size_t available = size - pos;
            const void* const lineFeed = std::memchr(start, '\n', available);
            if (lineFeed) {
                const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - start);
                line.append(start, length);
                pos += length + 1;
                return true;
            }
            line.append(start, available);
            pos = size;
            any = true;
        }
    }

    /// Whether reading stopped for another reason than the end of the file.
    bool failed() const { return std::ferror(file) != 0; }

private:
    bool fill() {
        size = std::fread(buffer, 1, sizeof(buffer), file);
        pos = 0;
        total += size;
        if (total > CfgFile::maxFileSize) {
            throw makeException(tstrings::any() << "Failed to read \"" << path << "\" file up to the end: "
                                                << "it is larger than " << CfgFile::maxFileSize << " bytes",
                                CV_SOURCE_POS("load", 216));
        }
        return size != 0;
    }

    std::FILE* const file;
    const std::string& path;
    char buffer[8192];
    std::size_t pos = 0;
    std::size_t size = 0;
    std::size_t total = 0;
};

struct StreamLines {
    std::istream& stream;

    bool next(std::string& line) { return static_cast<bool>(std::getline(stream, line)); }
    bool failed() const { return stream.bad() || !stream.eof(); }
};

}  // namespace

CfgFile CfgFile::load(const std::string& path) {
    // Through the C library (CStdio.h): the configuration is read at every start.
    std::string openError;
    const UniqueFile file(InputFile::open(path, openError));
    if (!file) {
        throw makeException(tstrings::any() << "Error opening \"" << path << "\" file: " << openError,
                            CV_SOURCE_POS("load", 157));
    }
    FileLines lines(file.get(), path);
    return parseLines(lines, path);
}

CfgFile CfgFile::parse(std::istream& stream, const std::string& path) {
    StreamLines lines{stream};
    return parseLines(lines, path);
}

template <class Lines>
CfgFile CfgFile::parseLines(Lines& lines, const std::string& path) {
    CfgFile cfgFile;
    SectionName section = UnknownSection;
    Properties pending;
    const PurgeSection purgeSection{section, pending, cfgFile.sections};

    std::string line;
    unsigned long lineNum = 0;
    const AddProperty addProperty{section, pending, path, lineNum};
    while (lines.next(line)) {
        ++lineNum;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const std::string::size_type close = line.rfind(']');
            if (close == std::string::npos) {
                throw makeException(tstrings::any() << "Error parsing [" << path << "] file at " << lineNum
                                                    << ": Missing ']' character",
                                    CV_SOURCE_POS("load", 184));
            }
            purgeSection();
            const SectionName* const known = findByName(knownSections, std::string_view(line).substr(1, close - 1));
            section = known ? *known : UnknownSection;
            continue;
        }
        const std::string_view text(line);
        const std::string::size_type separator = findKeyValueSeparator(line);
        if (separator == std::string::npos) {
            addProperty(text, std::string_view());
        } else {
            addProperty(text.substr(0, separator), text.substr(separator + 1));
        }
    }

    if (lines.failed()) {
        throw makeException(tstrings::any()
                                << "Failed to read \"" << path << "\" file up to the end: " << lastCRTError(),
                            CV_SOURCE_POS("load", 220));
    }
    purgeSection();
    return cfgFile;
}

const CfgFile::Properties& CfgFile::getProperties(const SectionName& section) const {
    const auto found = sections.find(section);
    return found == sections.end() ? emptyProperties : found->second;
}

CfgFile& CfgFile::setPropertyValue(const SectionName& section, const PropertyName& property,
                                   const tstring_array& values) {
    sections[section][property] = values;
    return *this;
}

CfgFile CfgFile::expandMacros(const Macros& macros) const {
    // Built entry by entry rather than copied and then expanded: a value is copied once, or
    // not at all when a macro changed it. The maps are filled in their own order, so every
    // insertion goes to the end.
    CfgFile result;
    for (const auto& [sectionName, properties] : sections) {
        Properties& expandedProperties =
            result.sections.emplace_hint(result.sections.end(), sectionName, Properties())->second;
        for (const auto& [property, values] : properties) {
            tstring_array& expandedValues =
                expandedProperties.emplace_hint(expandedProperties.end(), property, tstring_array())->second;
            expandedValues.reserve(values.size());
            for (const std::string& value : values) {
                expandedValues.push_back(expandValue(value, macros, property));
            }
        }
    }
    return result;
}

std::string CfgFile::asString(const Properties::value_type& property) {
    return property.second.empty() ? std::string() : property.second.back();
}

std::string CfgFile::asPathList(const Properties::value_type& property) {
    return join(property.second, FileUtils::pathSeparator);
}

std::string join(const tstring_array& list, char delimiter) {
    return tstrings::join(list.begin(), list.end(), std::string(1, delimiter));
}
