package dev.corvane.maven;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/** Options of corvane-bundle, built up from plugin parameters that may be unset. */
final class Options {
    private final List<String> arguments = new ArrayList<>();

    /**
     * Adds "option=value" when value is set. The value is glued to its option, so that one such
     * as "-Xmx1g" is never taken for an option of the command.
     */
    void value(String option, Object value) {
        if (value != null) {
            String text = value instanceof File ? ((File) value).getPath() : value.toString();
            arguments.add(option + "=" + text);
        }
    }

    void values(String option, List<?> values) {
        values.forEach(v -> value(option, v));
    }

    void flag(String option, boolean set) {
        if (set) {
            arguments.add(option);
        }
    }

    /**
     * Adds "option" when set is true and "--no-..." when it is false, for an option that may be
     * on by default; nothing when it is not set, which leaves the command's default.
     */
    void toggle(String option, Boolean set) {
        if (set != null) {
            arguments.add(set ? option : "--no-" + option.substring(2));
        }
    }

    List<String> arguments() {
        return List.copyOf(arguments);
    }
}
