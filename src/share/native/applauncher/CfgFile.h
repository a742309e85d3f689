// The launcher configuration: the ".cfg" file read into sections of properties, each property
// a list of values in file order, with lookup, update and expansion of the path macros.
#pragma once

#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <map>
#include <string>

#include "tstrings.h"

class CfgFile {
public:
    /// Identifies a section or a property by its name. Equality and order depend on the text
    /// only (bytes compared unsigned, a prefix ordered first, case-sensitive), never on which
    /// pointer holds it. The tag keeps section and property identifiers apart.
    template <class Tag>
    class Id {
    public:
        /// `name` must be NUL-terminated and outlive every copy of the identifier.
        constexpr explicit Id(const char* name) : str(name) {}

        constexpr const char* name() const { return str; }

        bool operator<(const Id& other) const { return std::strcmp(str, other.str) < 0; }
        bool operator==(const Id& other) const { return std::strcmp(str, other.str) == 0; }
        bool operator!=(const Id& other) const { return !(*this == other); }

    private:
        const char* str;
    };

    struct SectionNameTag {};
    struct PropertyNameTag {};
    using SectionName = Id<SectionNameTag>;
    using PropertyName = Id<PropertyNameTag>;

    /// Property identifier to its values, in the order of their lines.
    using Properties = std::map<PropertyName, tstring_array>;
    /// Macro name to macro value; applied in ascending byte order of the names.
    using Macros = std::map<std::string, std::string>;

    /// Reads the configuration file at `path`. Unrecognised sections and keys are dropped.
    /// Throws CvError when the file cannot be opened or is a FIFO, a socket or a device, a header
    /// line has no ']', a value that would be stored holds a NUL byte, the file is larger than
    /// `maxFileSize`, or reading stops before the end of the file. The file is closed on every path.
    static CfgFile load(const std::string& path);

    /// Reads a configuration from an already opened stream, by the same rules as `load`;
    /// `path` only names the source in error messages. Lets the rules be exercised on text in
    /// memory; the launcher itself reads files through `load`.
    static CfgFile parse(std::istream& stream, const std::string& path);

    /// The properties of `section`, or an empty set (always the same object) when the file
    /// has no such section. Valid while this object lives and is not modified.
    const Properties& getProperties(const SectionName& section) const;

    /// Replaces the whole list of `property` in `section`, creating either when absent.
    CfgFile& setPropertyValue(const SectionName& section, const PropertyName& property, const tstring_array& values);

    /// A copy in which every value has each macro name replaced by its value, pass after pass
    /// until a pass changes nothing. Throws CvError naming the property when the expansion of
    /// a value does not end (it still changes after the last allowed pass) or would make it
    /// longer than the longest allowed value.
    CfgFile expandMacros(const Macros& macros) const;

    /// The last value of the property; empty for an empty list.
    static std::string asString(const Properties::value_type& property);
    /// All values of the property joined with FileUtils::pathSeparator.
    static std::string asPathList(const Properties::value_type& property);

    /// Most passes of macro expansion over one value; at least one more than there are macros.
    static constexpr std::size_t maxExpansionPasses = 16;
    /// Longest value that macro expansion may produce, in bytes.
    static constexpr std::size_t maxExpandedValueLength = std::size_t{1024} * 1024;
    /// Largest file that `load` reads, in bytes. Real configurations stay far below a megabyte,
    /// even with a class path of thousands of jars; the bound is there so that a file that keeps
    /// growing, or a huge sparse one, cannot make the launcher take memory without end. It leaves
    /// room for generated files of tens of megabytes, and what the launcher holds stays a small
    /// multiple of it.
    static constexpr std::size_t maxFileSize = std::size_t{64} * 1024 * 1024;

private:
    /// The reader behind `load` and `parse`, over a source of lines with `next(line)` and `failed()`.
    template <class Lines>
    static CfgFile parseLines(Lines& lines, const std::string& path);

    std::map<SectionName, Properties> sections;
    Properties emptyProperties;
};

/// The strings of `list` joined with `delimiter`: `tstrings::join` over a whole list, with a
/// delimiter of one byte, as the configuration's users join the values of a property.
std::string join(const tstring_array& list, char delimiter);

namespace SectionName {
inline constexpr CfgFile::SectionName Application("Application");
inline constexpr CfgFile::SectionName JavaOptions("JavaOptions");
inline constexpr CfgFile::SectionName AppCDSJavaOptions("AppCDSJavaOptions");
inline constexpr CfgFile::SectionName AppCDSGenerateCacheJavaOptions("AppCDSGenerateCacheJavaOptions");
inline constexpr CfgFile::SectionName ArgOptions("ArgOptions");
}  // namespace SectionName

namespace PropertyName {
inline constexpr CfgFile::PropertyName version("app.version");
inline constexpr CfgFile::PropertyName mainjar("app.mainjar");
inline constexpr CfgFile::PropertyName mainmodule("app.mainmodule");
inline constexpr CfgFile::PropertyName mainclass("app.mainclass");
inline constexpr CfgFile::PropertyName classpath("app.classpath");
inline constexpr CfgFile::PropertyName modulepath("app.modulepath");
inline constexpr CfgFile::PropertyName runtime("app.runtime");
inline constexpr CfgFile::PropertyName splash("app.splash");
inline constexpr CfgFile::PropertyName memory("app.memory");
inline constexpr CfgFile::PropertyName arguments("arguments");
inline constexpr CfgFile::PropertyName javaOptions("java-options");
/// "true" in the bundle's own file seals the launch against options from outside the bundle.
inline constexpr CfgFile::PropertyName lockOptions("app.lock-options");
}  // namespace PropertyName
