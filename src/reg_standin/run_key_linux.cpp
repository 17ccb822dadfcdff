/*
 * Carries out the registry tool's add, delete and query calls on the per-user Run key, using
 * desktop entry files in the autostart folder. run_reg checks the operation, then the key, then
 * the switches, in that order. It then maps the value name to NAME.desktop and hands the call to
 * add, remove or query. add writes a fresh entry through a temporary file and a rename, storing
 * the raw data under data_key beside a generated Exec line. query reads data_key back and falls
 * back to Exec for entries it did not write.
 */
#include "reg_standin/run_key.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/os_error.h"
#include "reg_standin/desktop_entry.h"

namespace tavrune::reg_standin {

namespace {

namespace fs = std::filesystem;

// The Run key below the user root, compared without regard to case by is_run_key and printed in
// full by query.
constexpr std::string_view run_key_path = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Holds the value's data as given, with key-file escaping only, so query can return it exactly
// instead of rebuilding it from Exec.
constexpr std::string_view data_key = "X-Reg-Value-Data";

// The tool's own success, not-found and cancelled texts, each ending in a line feed.
const std::string done_text = "操作成功完成。\n";
const std::string not_found_text = "错误: 系统找不到指定的注册表项或值。\n";
const std::string cancelled_text = "操作已被用户取消。\n";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// An early failure returns exit code 1, nothing on standard output and `text` on standard error.
RegOutcome failure(std::string text) {
    return {1, {}, std::move(text)};
}

RegOutcome invalid_syntax(std::string_view operation) {
    return failure("错误: 无效语法。\n键入 \"REG " + upper(operation) + " /?\" 了解用法信息。\n");
}

RegOutcome invalid_key(std::string_view operation) {
    return failure("错误: 无效项名。\n键入 \"REG " + upper(operation) + " /?\" 了解用法信息。\n");
}

// Only the per-user Run key has autostart entries behind it; both spellings of its root count,
// and key names are compared without regard to case, as the registry does.
bool is_run_key(std::string_view key) {
    const auto slash = key.find('\\');
    if (slash == std::string_view::npos) {
        return false;
    }
    const auto root = lower(key.substr(0, slash));
    std::string_view rest = key.substr(slash + 1);
    if (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    return (root == "hkcu" || root == "hkey_current_user") && lower(rest) == lower(run_key_path);
}

// The parsed call: the operation in lower case, then the /v, /t and /d values as given, each at
// most once, and whether /f appeared.
struct Call {
    std::string operation;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool force = false;
};

// Reads the switches after the key; none when the call is malformed.
std::optional<Call> parse_switches(const std::vector<std::string>& args, Call call) {
    // Switches start after the operation and the key. Each is exactly two characters, a slash or
    // dash followed by a letter in either case. A repeated switch, or a value switch with no
    // argument after it, makes the call malformed.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() != 2 || (arg[0] != '/' && arg[0] != '-')) {
            return std::nullopt;
        }
        const char flag = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
        if (flag == 'f') {
            if (call.force)
                return std::nullopt;
            call.force = true;
            continue;
        }
        // Picks the slot for /v, /t or /d; any other letter has no slot and fails below.
        std::optional<std::string>* slot = flag == 'v'   ? &call.name
                                           : flag == 't' ? &call.type
                                           : flag == 'd' ? &call.data
                                                         : nullptr;
        if (slot == nullptr || slot->has_value() || i + 1 >= args.size()) {
            return std::nullopt;
        }
        *slot = args[++i];
    }
    return call;
}

// Appends the question to the standard output text and reads one line. Only a reply starting with
// y or Y counts as yes, so an empty line or end of input counts as no.
bool ask(std::string_view question, RegOutcome& outcome, std::istream& answers) {
    outcome.out += question;
    std::string reply;
    std::getline(answers, reply);
    return !reply.empty() && (reply[0] == 'y' || reply[0] == 'Y');
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command line of the value: one quoted program path, as the value's only writer stores
// it; anything else is taken whole as the program.
std::string program_of(std::string_view data) {
    // For example, data "/opt/app" in quotes gives /opt/app. Data holding a single quote character
    // is too short to strip and is kept whole.
    if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
        return std::string(data.substr(1, data.size() - 2));
    }
    return std::string(data);
}

std::string entry_text(std::string_view name, std::string_view data) {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_string_value(name) + "\n";
    // The program is launcher-quoted first and then key-file escaped, so one backslash in it
    // becomes four in the file.
    text += "Exec=" + escape_string_value(exec_quote_argument(program_of(data))) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += std::string(data_key) + "=" + escape_string_value(data) + "\n";
    return text;
}

// Writes the entry beside its final place and renames it there, so that a reader never sees
// half an entry.
std::optional<std::string> write_entry(const fs::path& path, const std::string& text) {
    std::error_code error;
    // Creates the autostart folder first, because it may not exist yet.
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return platform::os_error_text(error.value());
    }
    fs::path temporary = path;
    // The process id in the temporary name keeps two runs at once from writing to the same file.
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        // The stream closes when this block ends, before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return platform::last_os_error_text();
        }
        out << text;
        out.flush();
        if (!out) {
            const auto text_of_error = platform::last_os_error_text();
            fs::remove(temporary, error);
            return text_of_error;
        }
    }
    // The rename replaces any existing entry in one step. If it fails, the temporary file is
    // removed and the rename error is returned.
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return platform::os_error_text(error.value());
    }
    return std::nullopt;
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

RegOutcome add(const Call& call, const fs::path& path, std::istream& answers) {
    // Add needs /v. /t is optional but only REG_SZ, in any case, is accepted, and a missing /d
    // gives empty data.
    if (!call.name || (call.type && upper(*call.type) != "REG_SZ")) {
        return invalid_syntax(call.operation);
    }
    RegOutcome outcome;
    // Asks only when the entry already exists and /f is absent. A no answer leaves the question in
    // `out` and sets the cancelled text with exit code 1.
    if (!call.force && entry_exists(path) &&
        !ask("值 " + *call.name + " 已存在，要覆盖吗(Yes/No)? ", outcome, answers)) {
        outcome.exit_code = 1;
        outcome.err = cancelled_text;
        return outcome;
    }
    if (auto error = write_entry(path, entry_text(*call.name, call.data.value_or("")))) {
        outcome.exit_code = 1;
        outcome.err = "错误: " + *error + "\n";
        return outcome;
    }
    outcome.out += done_text;
    return outcome;
}

RegOutcome remove(const Call& call, const fs::path& path, std::istream& answers) {
    // Delete takes only /v and /f, and the entry must exist before any question is asked.
    if (!call.name || call.type || call.data) {
        return invalid_syntax(call.operation);
    }
    if (!entry_exists(path)) {
        return failure(not_found_text);
    }
    RegOutcome outcome;
    if (!call.force && !ask("永久删除注册表值 " + *call.name + " 吗(Yes/No)? ", outcome, answers)) {
        outcome.exit_code = 1;
        outcome.err = cancelled_text;
        return outcome;
    }
    std::error_code error;
    // A remove that finds no file and reports no error still counts as success.
    if (!fs::remove(path, error) && error) {
        outcome.exit_code = 1;
        outcome.err = "错误: " + platform::os_error_text(error.value()) + "\n";
        return outcome;
    }
    outcome.out += done_text;
    return outcome;
}

RegOutcome query(const Call& call, const fs::path& path) {
    // Query takes only /v, so /f is rejected here as well.
    if (!call.name || call.type || call.data || call.force) {
        return invalid_syntax(call.operation);
    }
    if (!entry_exists(path)) {
        return failure(not_found_text);
    }
    const auto text = read_whole(path);
    if (!text) {
        return failure("错误: " + platform::last_os_error_text() + "\n");
    }
    // An entry that another program wrote has no stored value: its Exec line stands for it.
    auto data = find_entry_key(*text, data_key);
    if (!data)
        data = find_entry_key(*text, "Exec");
    RegOutcome outcome;
    // Prints the tool's layout: a blank line, the full key, then the name, REG_SZ and the data,
    // with only the key-file escapes undone. An entry holding neither key prints empty data.
    outcome.out = "\nHKEY_CURRENT_USER\\" + std::string(run_key_path) + "\n    " + *call.name +
                  "    REG_SZ    " + unescape_string_value(data.value_or("")) + "\n\n";
    return outcome;
}

std::optional<fs::path> home_folder() {
    // HOME counts only when absolute; otherwise the password database entry for the real user id
    // is used.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> autostart_folder() {
    // XDG_CONFIG_HOME counts only when absolute; a relative value falls back to the home folder as
    // if it were unset.
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME");
        config_home != nullptr && config_home[0] == '/') {
        return fs::path(config_home) / "autostart";
    }
    if (auto home = home_folder()) {
        return *home / ".config" / "autostart";
    }
    return std::nullopt;
}

RegOutcome run_reg(const std::vector<std::string>& args, std::istream& answers) {
    if (args.empty()) {
        return failure("错误: 无效语法。\n键入 \"REG /?\" 了解用法信息。\n");
    }
    Call call;
    call.operation = lower(args[0]);
    // An unknown operation gets the general usage hint; every later syntax error gets a hint that
    // names the operation.
    if (call.operation != "add" && call.operation != "delete" && call.operation != "query") {
        return failure("错误: 无效语法。\n键入 \"REG /?\" 了解用法信息。\n");
    }
    if (args.size() < 2) {
        return invalid_syntax(call.operation);
    }
    if (!is_run_key(args[1])) {
        return invalid_key(call.operation);
    }
    // `call` is moved into parse_switches, so the failure below lowercases args[0] again instead
    // of reading `call`.
    auto parsed = parse_switches(args, std::move(call));
    if (!parsed) {
        return invalid_syntax(lower(args[0]));
    }
    // The value name becomes a file name, so it must stay one path component.
    if (parsed->name && (parsed->name->empty() || parsed->name->find('/') != std::string::npos)) {
        return invalid_syntax(parsed->operation);
    }
    const auto folder = autostart_folder();
    if (!folder) {
        // Without a folder, the call fails with the system text for ENOENT.
        return failure("错误: " + platform::os_error_text(ENOENT) + "\n");
    }
    // The path stays empty when /v is missing; add, remove and query each reject such a call
    // before the path is used.
    const fs::path path = parsed->name ? *folder / (*parsed->name + ".desktop") : fs::path();
    if (parsed->operation == "add")
        return add(*parsed, path, answers);
    if (parsed->operation == "delete")
        return remove(*parsed, path, answers);
    return query(*parsed, path);
}

}  // namespace tavrune::reg_standin
