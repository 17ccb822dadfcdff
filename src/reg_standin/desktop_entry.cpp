/*
 * Escapes and finds the few pieces of an XDG desktop entry that autostart needs. Exec arguments
 * get launcher quoting, and key-file string values get the key-file escapes. The two layers stack
 * when a quoted Exec argument is stored as a value. Reading goes the other way: find_entry_key
 * returns a raw value, and unescape_string_value undoes only the key-file layer.
 */
#include "reg_standin/desktop_entry.h"

namespace tavrune::reg_standin {

std::string exec_quote_argument(std::string_view argument) {
    std::string quoted = "\"";
    // Each character is copied in order with at most one added character; for example a$b%c
    // becomes "a\$b%%c", enclosing quotes included.
    for (const char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                quoted.push_back('\\');
                quoted.push_back(c);
                break;
            case '%':
                quoted += "%%";  // a literal percent sign, not a field code
                break;
            default:
                quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    return quoted;
}

std::string escape_string_value(std::string_view value) {
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ' ':
                // Only a space in the first or last position becomes \s; inner spaces stay. For
                // example, ` a b ` becomes `\sa b\s`, and a lone space becomes `\s`.
                if (i == 0 || i + 1 == value.size()) {
                    escaped += "\\s";
                } else {
                    escaped.push_back(' ');
                }
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::string unescape_string_value(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape, so it is kept as a plain character.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text.push_back(value[i]);
            continue;
        }
        // Consumes the escape letter together with the backslash, so `\\s` decodes to a backslash
        // followed by s, not to a space.
        const char next = value[++i];
        switch (next) {
            case 's':
                text.push_back(' ');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case '\\':
                text.push_back('\\');
                break;
            default:
                // Not an escape of a plain string value: kept as written.
                text.push_back('\\');
                text.push_back(next);
        }
    }
    return text;
}

std::optional<std::string> find_entry_key(std::string_view entry, std::string_view key) {
    bool in_group = false;
    while (!entry.empty()) {
        const auto end = entry.find('\n');
        std::string_view line = entry.substr(0, end);
        // Lines are split on line feeds, and the last line may lack one. A carriage return before
        // the feed is dropped below.
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Each group header resets the state, so only keys under exactly [Desktop Entry]
            // count, and any later group ends that run.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Spaces are trimmed before the = and after it, so the line `Exec = x` matches key Exec
        // and yields x. A localized key such as Name[fr] never matches Name.
        std::string_view name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name != key)
            continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // The first matching line wins, and its value is returned still escaped, trailing spaces
        // included.
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace tavrune::reg_standin
